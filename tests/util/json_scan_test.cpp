/*
 * Checks the event scanner against the library's own parser. Echo turns scan events back into
 * compact JSON, and each test compares that text with marshal of the parsed tree, with an expected
 * string, or with an expected error message. The cases cover number text kept as written, the
 * replacement of bytes and escapes that are not valid UTF-8, syntax errors with line and column,
 * and nesting a million levels deep.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.h"
#include "util/json_scan.h"

namespace jev::util::json {
namespace {

// Writes the events back as compact JSON (through the library's writer for
// strings), so that a scan can be compared with the library's own reading.
class Echo : public ScanHandler {
 public:
  // Receives the compact JSON as the events arrive.
  std::string out;
  void null() override { item("null"); }
  void boolean(bool v) override { item(v ? "true" : "false"); }
  // The scanner's number text is passed on untouched, so any change in spelling would come from
  // the scanner.
  void number(std::string_view t) override { item(std::string(t)); }
  // Strings are quoted again through appendQuoted, so their escaping matches what marshal writes.
  void string(std::string_view v) override {
    std::string q;
    appendQuoted(q, v);
    item(q);
  }
  void startObject() override { open('{'); }
  void startArray() override { open('['); }
  void endObject() override { close('}'); }
  void endArray() override { close(']'); }
  // A key begins a member, so the key itself writes the comma. afterKey_ then keeps the following
  // value from adding another one. For {"a":1,"b":2}, key "b" writes ,"b": and the number writes
  // only 2.
  void key(std::string_view k) override {
    if (!first_.back()) out += ',';
    first_.back() = false;
    appendQuoted(out, k);
    out += ':';
    afterKey_ = true;
  }

 private:
  // first_ holds one flag per open container, true until that container's first element is
  // written. At top level first_ is empty, so nothing is ever separated there.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out += ',';
      first_.back() = false;
    }
  }
  void item(const std::string& text) {
    separate();
    out += text;
  }
  // A container is itself an element of its parent, so it separates first and then pushes a fresh
  // flag for its own elements.
  void open(char c) {
    separate();
    out += c;
    first_.push_back(true);
  }
  // No separator comes before a closing bracket. Popping the flag returns to the parent's flag,
  // which assumes the events arrive balanced.
  void close(char c) {
    out += c;
    first_.pop_back();
  }
  std::vector<bool> first_;
  bool afterKey_ = false;
};

// A scan failure's error is passed through unchanged, so the tests see the scanner's own message.
Result<std::string> echo(std::string_view text) {
  Echo e;
  if (auto st = scan(text, e); !st) return fail(st.error());
  return e.out;
}

TEST(JsonScanTest, ReadsWhatTheLibraryReads) {
  const char* docs[] = {
      "{}",
      "[]",
      " [1, -7, 0.5, true, false, null] ",
      R"({"a": {"b": [[], {}, [{"c": "d"}]]}, "e": "f"})",
      R"(["\"\\\/\b\f\n\r\t", "\u00fc\u2028\ud83d\ude00 <&>", "tab\tin"])",
      "\"\xc3\xbc plain UTF-8 \xf0\x9f\x98\x80\"",
  };
  for (const char* doc : docs) {
    auto got = echo(doc);
    ASSERT_TRUE(got) << doc << ": " << got.error().message();
    // marshal of the parsed tree is the library's compact form; the two must be byte-for-byte
    // equal.
    EXPECT_EQ(*got, marshal(Json::parse(doc))) << doc;
  }
}

// Echo passes number text straight through, so this shows the scanner keeps -0, 2.5e-3 and -7E+2
// exactly as written.
TEST(JsonScanTest, NumbersComeAsWritten) { EXPECT_EQ(echo("[-0, 2.5e-3, -7E+2]"), "[-0,2.5e-3,-7E+2]"); }

// An invalid byte or an unpaired surrogate escape becomes one three-byte sequence, and the scan
// goes on with the next character. In the last case a high surrogate followed by a plain escape
// still keeps that escape, as A.
TEST(JsonScanTest, ReplacesWhatIsNotUTF8) {
  EXPECT_EQ(echo("\"a\xff"
                 "b\""),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(echo(R"("\ud800x")"), "\"\xEF\xBF\xBDx\"") << "a lone high surrogate";
  EXPECT_EQ(echo(R"("\udc00")"), "\"\xEF\xBF\xBD\"") << "a lone low surrogate";
  EXPECT_EQ(echo(R"("\ud800\u0041")"),
            "\"\xEF\xBF\xBD"
            "A\"")
      << "a high surrogate before a plain escape";
}

TEST(JsonScanTest, SyntaxErrorsSayWhere) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "json: syntax error at line 1, column 1: unexpected end of input"},
      {"{\n  \"a\": }", "json: syntax error at line 2, column 8: unexpected character"},
      {"[1 2]", "json: syntax error at line 1, column 4: expected ',' or ']'"},
      {"{\"a\" 1}", "json: syntax error at line 1, column 6: expected ':'"},
      {"{1: 2}", "json: syntax error at line 1, column 2: expected a string key"},
      {"[1] x", "json: syntax error at line 1, column 5: unexpected character after the value"},
      {"[01]", "json: syntax error at line 1, column 3: expected ',' or ']'"},
      {"[1.]", "json: syntax error at line 1, column 4: invalid number"},
      {"[-]", "json: syntax error at line 1, column 3: invalid number"},
      {"\"a\nb\"", "json: syntax error at line 1, column 3: control character in a string"},
      {"\"\\x\"", "json: syntax error at line 1, column 3: invalid escape in a string"},
      {"\"\\u12g4\"", "json: syntax error at line 1, column 4: invalid \\u escape"},
      {"\"open", "json: syntax error at line 1, column 6: unexpected end of input in a string"},
      {"[tru]", "json: syntax error at line 1, column 2: unexpected character"},
      {"{\"a\": 1,}", "json: syntax error at line 1, column 9: expected a string key"},
  };
  for (const Case& c : cases) {
    auto got = echo(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

// Nesting is read without recursion: a hostile depth cannot overflow the
// stack.
TEST(JsonScanTest, DeepNestingIsNoProblem) {
  size_t depth = 1'000'000;
  // Brackets have no separators between them, so the echo is as long as the input: 2,000,000
  // characters.
  std::string doc = std::string(depth, '[') + std::string(depth, ']');
  auto got = echo(doc);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), 2 * depth);
  std::string objects;
  // 100,000 objects, each holding the next under key "k", with 1 innermost.
  for (size_t i = 0; i < 100'000; ++i) objects += "{\"k\":";
  objects += "1" + std::string(100'000, '}');
  EXPECT_TRUE(echo(objects));
  // A million brackets that are never closed must fail at the end of input rather than run out of
  // stack.
  EXPECT_FALSE(echo(std::string(depth, '[')));
}

}  // namespace
}  // namespace jev::util::json
