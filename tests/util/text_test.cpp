/*
 * Checks the text helpers against fixed tables: Go-style quoting, escaping for terminal output,
 * Go-like duration text, trimming and splitting on white space, formatNow's directive expansion,
 * and ASCII and Unicode lowercasing. Most tests run each case through one helper and print the
 * input or the expected text when the result differs.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace jev::util {
namespace {

TEST(GoQuoteTest, QuotesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"nmap", R"("nmap")"},
      {"Bad Id", R"("Bad Id")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // printable UTF-8 kept
      {"\xff\xfe", R"("\xff\xfe")"},                                 // invalid bytes
      {"\xC2\xA0", R"("\u00a0")"},                                   // no-break space
      {"\xE2\x80\x8B", R"("\u200b")"},                               // zero-width space
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                       // language tag
  };
  for (const Case& c : cases) EXPECT_EQ(goQuote(c.in), c.want) << c.want;
}

// terminalSafe escapes control bytes as \xNN, newline and tab included unless keepLines is set,
// and carriage return even then; a backslash already in the input is not doubled, so escaped and
// literal text can look alike.
TEST(TerminalSafeTest, EscapesWhatCouldTalkToTheTerminal) {
  struct Case {
    std::string in, want;
    bool keepLines = false;
  } cases[] = {
      {"nmap - network scanner", "nmap - network scanner"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \\x1b", "caf\xC3\xA9 \xE2\x9C\x93 \\x1b"},  // printable text kept as it is
      {"\x1b]0;owned\x07\x1b[2J", R"(\x1b]0;owned\x07\x1b[2J)"},
      {std::string("1.0\0evil", 8), R"(1.0\x00evil)"},
      {"a\nb\tc\rd\x7f", R"(a\x0ab\x09c\x0dd\x7f)"},
      {"a\nb\tc\rd", "a\nb\tc\\x0dd", true},
      {"\xC2\x9B"
       "31m",
       R"(\u009b31m)"},             // C1 control sequence introducer
      {"\x9b\xff", R"(\x9b\xff)"},  // bytes that are no UTF-8
      // Bidirectional controls reorder what the terminal shows.
      {"a\xE2\x80\xAEtxt.exe", R"(a\u202etxt.exe)"},
      {"\xE2\x80\x8F\xE2\x81\xA6x\xE2\x81\xA9\xD8\x9C", R"(\u200f\u2066x\u2069\u061c)"},
      {"\xE2\x80\x8B\xE2\x80\xAF", "\xE2\x80\x8B\xE2\x80\xAF"},  // other format and space characters kept
  };
  for (const Case& c : cases) EXPECT_EQ(terminalSafe(c.in, c.keepLines), c.want) << c.want;
}

// Spans of a minute or more keep their zero parts (2min gives 2m0s); shorter ones use a single
// unit with a fraction, so 1500us gives 1.5ms.
TEST(FormatDurationTest, MatchesGoDurationText) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0s, "0s"},       {1s, "1s"},        {1500ms, "1.5s"},    {2min, "2m0s"}, {1h, "1h0m0s"}, {90min + 5s, "1h30m5s"},
      {250ms, "250ms"}, {1500us, "1.5ms"}, {2us, "2\xC2\xB5s"}, {7ns, "7ns"},   {-1s, "-1s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

TEST(TextTest, TrimSplitFields) {
  EXPECT_EQ(trimSpace(" \t id \n"), "id");
  EXPECT_EQ(trimSpace("\xC2\xA0x\xC2\x85"), "x");
  EXPECT_EQ(trimSpace("   "), "");
  // split keeps empty fields between adjacent separators and gives one empty field for empty
  // input; fields drops every run of blanks.
  EXPECT_EQ(split("a:b::c", ":"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split("", "\n"), (std::vector<std::string>{""}));
  EXPECT_EQ(fields("  jev  config\tinstall "), (std::vector<std::string>{"jev", "config", "install"}));
  EXPECT_STREQ(formatBool(true), "true");
}

// Every Unicode space is trimmed, whatever its UTF-8 length; other
// characters that merely look blank, and invalid bytes, stay.
TEST(TextTest, TrimsEveryUnicodeSpace) {
  const char* spaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                          "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                          "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* sp : spaces) {
    // Each space sits at both ends and next to an ASCII space, so trimming has to remove mixed
    // runs, not just one character per end.
    std::string padded = std::string(sp) + "nmap" + sp + " " + sp;
    EXPECT_EQ(trimSpace(padded), "nmap") << goQuote(sp);
    EXPECT_EQ(trimSpace(sp), "") << goQuote(sp);
    EXPECT_EQ(fields(std::string("a") + sp + "b"), (std::vector<std::string>{"a", "b"})) << goQuote(sp);
  }
  // Zero-width space (U+200B) and the BOM are not white space.
  EXPECT_EQ(trimSpace("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(trimSpace("\xE3\x80"), "\xE3\x80");  // a cut-off sequence
  // Stray continuation bytes after a letter form no character, so they must not be taken for the
  // tail of a space.
  EXPECT_EQ(trimSpace("x\x80\x80\x80\x80"), "x\x80\x80\x80\x80");
}

TEST(TextTest, FormatNowOfAnyLength) {
  std::string year = formatNow("%Y", true);
  ASSERT_EQ(year.size(), 4u);
  std::string many;
  // 100 copies of %Y give 400 characters, well past a small first buffer, and each copy must equal
  // the year formatted alone.
  for (int i = 0; i < 100; ++i) many += "%Y";
  std::string want;
  for (int i = 0; i < 100; ++i) want += year;
  EXPECT_EQ(formatNow(many.c_str(), true), want) << "a result longer than the first buffer";
  EXPECT_EQ(formatNow("", true), "");
  EXPECT_EQ(formatNow("%Y/%m/%d").size(), 10u);
}

}  // namespace
}  // namespace jev::util

namespace jev::util {
namespace {

// asciiLower changes only A to Z; unicodeLower also lowers the listed capitals, while the cases
// marked as staying and any invalid bytes come back unchanged.
TEST(LowerTest, AsciiLowersOnlyAsciiAndUnicodeLowersLettersPeopleType) {
  struct Case {
    std::string in, ascii, unicode;
  } cases[] = {
      {"", "", ""},
      {"Neo-VIM_2.0 @Z", "neo-vim_2.0 @z", "neo-vim_2.0 @z"},
      {"\xC3\x80\xC3\x89\xC3\x9E", "\xC3\x80\xC3\x89\xC3\x9E", "\xC3\xA0\xC3\xA9\xC3\xBE"},  // ÀÉÞ
      {"\xC3\x97", "\xC3\x97", "\xC3\x97"},                                                  // × stays
      {"\xC5\xB8", "\xC5\xB8", "\xC3\xBF"},                                                  // Ÿ -> ÿ
      {"\xC4\x80\xC5\x81", "\xC4\x80\xC5\x81", "\xC4\x81\xC5\x82"},                          // Āł -> āł
      {"\xCE\x91\xCE\xA9", "\xCE\x91\xCE\xA9", "\xCE\xB1\xCF\x89"},                          // ΑΩ -> αω
      {"\xD0\x81\xD0\xAF", "\xD0\x81\xD0\xAF", "\xD1\x91\xD1\x8F"},                          // ЁЯ -> ёя
      {"\xC4\xB0", "\xC4\xB0", "\xC4\xB0"},                                                  // İ stays
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3",
       "a\xFF"
       "b\xC3"},  // invalid bytes kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asciiLower(c.in), c.ascii) << c.in;
    EXPECT_EQ(unicodeLower(c.in), c.unicode) << c.in;
  }
  // A char overload is usable in constant expressions, so this is checked at compile time.
  static_assert(asciiLower('Q') == 'q' && asciiLower('q') == 'q' && asciiLower('@') == '@');
}

}  // namespace
}  // namespace jev::util
