/*
 * Text helpers over UTF-8 byte strings. decodeRune is the shared decoder: validation, repair,
 * quoting, terminal-safe output, lower-casing, trimming and splitting all walk the string with it.
 * Each of them treats a byte it rejects as a one-byte invalid unit and moves on. Byte counts,
 * durations and the current time are formatted too; the time comes from a process-wide fixed value
 * while a FixedNow is alive, and from the system clock otherwise.
 */
#include "util/text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <re2/re2.h>

namespace jev::util {

// Needs i < s.size(). The result is the code point and its byte length; a bad lead byte, a
// truncated or malformed sequence, an overlong form, a surrogate or a value above U+10FFFF gives
// {-1, 1}, so callers step over one byte.
Rune decodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  size_t len;
  int32_t r;
  int32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (i + len > s.size()) return {-1, 1};
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (cc & 0x3F);
  }
  // C0 80 decodes to 0, which is below min 0x80, so it is rejected as overlong; ED A0 80 decodes
  // to the surrogate 0xD800 and is rejected as well.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, len};
}

// No validation is done here; callers pass decoded code points. For example, 0xE9 is written as C3
// A9.
void appendRune(std::string& out, int32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isValidUTF8(std::string_view s) {
  size_t i = 0;
  // Plain ASCII, the usual case, eight bytes at a time.
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    // On a word that fails the test, i still points at that word's first byte, so the byte loop
    // below checks all of it.
    if (w & swar::kHigh) break;
  }
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (r.value < 0) return false;
    i += r.length;
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune rune = decodeRune(s, i);
    if (rune.value < 0) {
      // Each invalid byte becomes one U+FFFD, so "a\xFFb" becomes "a", U+FFFD, "b".
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, rune.length));
    }
    i += rune.length;
  }
  return out;
}

// White space as Unicode defines it: the ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
static bool isSpaceRune(int32_t r) {
  // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return.
  if (r == ' ' || (r >= '\t' && r <= '\r')) return true;
  if (r < 0x85) return false;
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Code points that are spaces other than U+0020, format characters, private
// use or non-characters; everything else outside the control ranges counts
// as printable.
static bool isPrintableRune(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA0) return false;
  if (isSpaceRune(r)) return false;
  switch (r) {
    case 0xAD:
    case 0x61C:
    case 0x6DD:
    case 0x70F:
    case 0x180E:
    case 0xFEFF:
      return false;
    default:
      break;
  }
  if (r >= 0x600 && r <= 0x605) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, e.g. U+FFFE, U+FFFF and U+1FFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  // Everything from U+F0000 on is in the two private-use planes.
  if (r >= 0xF0000) return false;
  return true;
}

// Returns nullptr for any character that has no two-character escape, including \a and \v, which
// goQuote handles itself.
const char* shortEscape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

std::string goQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    Rune rune = decodeRune(s, i);
    if (rune.value < 0) {
      // buf fits the longest form, "\U0010ffff" (ten characters), plus the terminating NUL.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    int32_t r = rune.value;
    const char* escape = r < 0x80 ? shortEscape(static_cast<char>(r)) : nullptr;
    if (escape == nullptr && (r == '\a' || r == '\v')) escape = r == '\a' ? "\\a" : "\\v";
    if (escape != nullptr) {
      out += escape;
    } else if (isPrintableRune(r)) {
      out.append(s.substr(i, rune.length));
    } else {
      const char* format = r < 0x80 ? "\\x%02x" : r < 0x10000 ? "\\u%04x" : "\\U%08x";
      std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(r));
      out += buf;
    }
    i += rune.length;
  }
  out += '"';
  return out;
}

namespace {

// The marks and embeddings that reorder text on screen: a line holding
// U+202E shows what follows backwards.
bool isBidiControl(int32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string terminalSafe(std::string_view s, bool keepLines) {
  auto plain = [&](unsigned char c) { return (c >= 0x20 && c < 0x7F) || (keepLines && (c == '\n' || c == '\t')); };
  if (std::all_of(s.begin(), s.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); })) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    Rune rune = decodeRune(s, i);
    int32_t r = rune.value;
    if (r < 0 || (r < 0x80 && !plain(static_cast<unsigned char>(r)))) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    if ((r >= 0x80 && r <= 0x9F) || isBidiControl(r)) {
      out += fmt::format("\\u{:04x}", r);
    } else {
      out.append(s.substr(i, rune.length));
    }
    i += rune.length;
  }
  return out;
}

// Writes the fraction v/10^prec into the text, dropping trailing zeros (and
// the dot when nothing is left), and returns v/10^prec.
static uint64_t appendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  // Digits are taken from the least significant end, and zeros are skipped until the first
  // non-zero one. v=1500 with prec=3 writes ".5" and returns 1.
  for (int i = 0; i < prec; ++i) {
    unsigned digit = static_cast<unsigned>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out += "." + digits;
  return v;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

namespace {

// A small fixed mapping: Latin-1 capitals (not ×), Ÿ, Latin Extended-A pairs, Greek, and the basic
// Cyrillic capitals; every other code point comes back unchanged.
int32_t lowerRune(int32_t r) {
  if (r < 0x80) return asciiLower(static_cast<char>(r));
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;  // Latin-1
  if (r == 0x178) return 0xFF;
  if (r >= 0x100 && r <= 0x17F && r != 0x130 && r != 0x138 && r != 0x149) {  // Latin Extended-A
    bool oddUpper = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    // In these two ranges capitals sit at odd code points: U+0139 becomes U+013A. Elsewhere they
    // sit at even ones: U+0100 becomes U+0101.
    if (oddUpper) return (r % 2 == 1) ? r + 1 : r;
    return (r % 2 == 0) ? r + 1 : r;
  }
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;  // Greek
  if (r >= 0x410 && r <= 0x42F) return r + 32;                // Cyrillic
  // U+0400 to U+040F have their small letters at U+0450 to U+045F, 80 higher.
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  return r;
}

}  // namespace

std::string unicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += asciiLower(static_cast<char>(c));
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (r.value < 0) {
      // An invalid byte is copied rather than replaced, so the output is not guaranteed to be
      // valid UTF-8.
      out += s[i];  // an invalid byte stays as it is
    } else {
      appendRune(out, lowerRune(r.value));
    }
    i += r.length;
  }
  return out;
}

bool isRFC3339(std::string_view s) {
  static const RE2 pattern(R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:[Zz]|[+-]\d{2}:\d{2}))");
  // FullMatch needs the whole string to fit, so leading or trailing text fails; only the layout of
  // digits is checked.
  return RE2::FullMatch(s, pattern);
}

std::string formatBytes(int64_t n) {
  // A negative n falls into the first branch: -5 gives "-5 B". 1536 gives "1.5 KB".
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576);
}

// 1500 ns gives "1.5µs", 1.5e9 ns gives "1.5s", and 90 minutes gives "1h30m0s".
std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating ns+1 and adding 1 back gives the magnitude even for the smallest int64_t, whose plain
  // negation would overflow.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    // Below a second: the largest unit that keeps a non-zero integer part.
    int prec;
    const char* unit;
    if (u < 1000ULL) {
      prec = 0, unit = "ns";
    } else if (u < 1000000ULL) {
      // The UTF-8 bytes of U+00B5, the micro sign.
      prec = 3, unit = "\xC2\xB5s";
    } else {
      prec = 6, unit = "ms";
    }
    std::string frac;
    uint64_t whole = appendFraction(frac, u, prec);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::string frac;
    uint64_t secs = appendFraction(frac, u, 9);
    out = std::to_string(secs % 60) + frac + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      // Hours are checked only once minutes exist, which is always true from 3600 s: one hour
      // gives "1h0m0s".
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// Whether a space starts at `s[i]`; `len` is then its length in bytes.
static bool isSpaceAt(std::string_view s, size_t i, size_t& len) {
  Rune rune = decodeRune(s, i);
  len = rune.length;
  return rune.value >= 0 && isSpaceRune(rune.value);
}

// Whether `s` ends in a space; `len` is then its length in bytes.
static bool endsInSpace(std::string_view s, size_t& len) {
  // A UTF-8 sequence is at most four bytes: find where the last one starts.
  size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  // Needs a non-empty s. The decoded rune must end exactly at the end of `s`; otherwise the last
  // bytes are not a complete space.
  return isSpaceAt(s, start, len) && start + len == s.size();
}

namespace {

constexpr int64_t kSystemClock = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> fixedNow{kSystemClock};

}  // namespace

// One time is shared by the whole process; each destructor puts back the system clock.
FixedNow::FixedNow(std::time_t t) { fixedNow.store(t); }
FixedNow::~FixedNow() { fixedNow.store(kSystemClock); }

std::string formatNow(const char* format, bool utc) {
  int64_t fixed = fixedNow.load();
  std::time_t now = fixed == kSystemClock ? std::time(nullptr) : static_cast<std::time_t>(fixed);
  std::tm parts{};
  // Unreadable time-zone data leaves a failed conversion: UTC then.
  if (utc || localtime_r(&now, &parts) == nullptr) {
    if (gmtime_r(&now, &parts) == nullptr) {
      parts = std::tm{};  // out of range: the epoch
      parts.tm_mday = 1;
      parts.tm_year = 70;
    }
  }
  // strftime reports a result that does not fit as 0 (and leaves the buffer
  // undefined): grow it, up to a size no sane format reaches.
  std::string buf(64, '\0');
  // Tries 64, 256, 1024, 4096, 16384 and 65536 bytes, then gives up.
  for (; buf.size() <= 65536; buf.resize(buf.size() * 4)) {
    if (size_t n = std::strftime(buf.data(), buf.size(), format, &parts); n > 0) {
      buf.resize(n);
      return buf;
    }
  }
  return "";  // an empty result, or one beyond reason
}

std::string getenvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give the fallback.
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// Trims Unicode spaces, such as U+00A0, from both ends; trimming stops at an invalid byte.
std::string_view trimSpace(std::string_view s) {
  size_t len;
  while (!s.empty() && isSpaceAt(s, 0, len)) s.remove_prefix(len);
  while (!s.empty() && endsInSpace(s, len)) s.remove_suffix(len);
  return s;
}

// "a,,b" split on "," gives ["a", "", "b"]; an empty `s` gives one empty part, and a trailing
// separator gives a trailing empty part.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// Splits on runs of Unicode spaces and never yields an empty word; invalid bytes are not spaces,
// so they stay inside words.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    if (isSpaceAt(s, i, len)) {
      i += len;
      continue;
    }
    size_t start = i;
    while (i < s.size() && !isSpaceAt(s, i, len)) i += len;
    words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace jev::util
