// Text helpers that print values the way the system's messages expect.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace jev::util {

// Quotes `s` in double quotes with backslash escapes: printable UTF-8 is kept,
// \a \b \f \n \r \t \v are named, other control and invalid bytes become
// \xNN, and non-printable code points \uNNNN or \UNNNNNNNN.
std::string goQuote(std::string_view s);

// `s` made safe to print on a terminal: control characters (C0, DEL and C1;
// with `keepLines`, line feeds and tabs are kept) and bytes that are not
// UTF-8 become escapes ("\x1b", "\u009b"), so that text from a file or the
// network can neither move the cursor nor talk to the terminal. Everything
// else is kept as it is, unquoted.
std::string terminalSafe(std::string_view s, bool keepLines = false);

// The escape that JSON and Go's quoting share for `c`: \" \\ \b \f \n
// \r \t; nullptr for any other character.
const char* shortEscape(char c);

// A duration as "1s", "1.5s", "2m0s", "1h0m0s", "250ms", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

// `c` lowered when it is one of the ASCII letters A-Z, else kept.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with the ASCII letters A-Z lowered and every other byte kept.
std::string asciiLower(std::string_view s);

// `s` in lower case for matching people's words: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters are lowered, everything else
// (invalid bytes included) is kept byte for byte.
std::string unicodeLower(std::string_view s);

// Whether `s` is an RFC 3339 time: a date, "T", a time with an optional
// fraction of a second, then "Z" or a zone offset.
bool isRFC3339(std::string_view s);

// A byte count for people: "%d B" below 1 KiB, "%.1f KB" below 1 MiB,
// "%.1f MB" from there on (no larger unit).
std::string formatBytes(int64_t n);

// The current time formatted by strftime's `format`, in local time or UTC.
std::string formatNow(const char* format, bool utc = false);

// Makes formatNow read `t` instead of the system clock for as long as it
// lives, so that a test and the code see the same date even across
// midnight. One at a time.
class FixedNow {
 public:
  explicit FixedNow(std::time_t t);
  ~FixedNow();
  FixedNow(const FixedNow&) = delete;
  FixedNow& operator=(const FixedNow&) = delete;
};

// "true" or "false".
inline const char* formatBool(bool b) { return b ? "true" : "false"; }

// The value of environment variable `name`, or `fallback` when it is unset
// or empty.
std::string getenvOr(const char* name, const std::string& fallback = "");

// `s` without leading and trailing Unicode white space (ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

// Splits `s` at every occurrence of `sep` (which must not be empty).
std::vector<std::string> split(std::string_view s, std::string_view sep);

// Splits `s` into blank-separated words.
std::vector<std::string> fields(std::string_view s);

// Decodes one UTF-8 code point at `s[i]`; returns the rune and its length, or
// (-1, 1) for an invalid byte.
struct Rune {
  int32_t value;
  size_t length;
};
Rune decodeRune(std::string_view s, size_t i);

// Eight bytes at a time: whether any byte of `w` equals `b`, or is below
// `n` (n <= 0x80). Exact tests (no false answers), for scanning loops.
namespace swar {
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;
constexpr uint64_t hasByte(uint64_t w, unsigned char b) {
  uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHigh;
}
constexpr uint64_t hasLess(uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHigh; }
}  // namespace swar

// Whether `s` is well-formed UTF-8.
bool isValidUTF8(std::string_view s);

// `s` with every byte that does not begin a valid UTF-8 sequence replaced by
// U+FFFD, as JSON and YAML writers need.
std::string toValidUTF8(std::string_view s);

// Appends the UTF-8 encoding of `r` to `out`.
void appendRune(std::string& out, int32_t r);

}  // namespace jev::util
