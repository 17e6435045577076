/*
 * Reads JSON text in one forward pass over an index i_, reporting each token to a ScanHandler as
 * it is met. Nesting is kept on an explicit stack of open brackets, not in recursion, so deep text
 * costs memory but no stack. run alternates between reading a value and handling what may follow
 * one: a comma, a closing bracket or the end. Strings come back as views either into the text or
 * into scratch_, and such a view lasts only until the next string is read. check runs the same
 * scanner with a handler that drops every event.
 */
#include "util/json_scan.h"

#include <cstring>
#include <vector>

#include "util/text.h"

namespace jev::util::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  Scanner(std::string_view text, ScanHandler& handler) : s_(text), h_(handler) {}

  Status run() {
    std::vector<char> open;  // '{' or '[' for every container not yet closed
    // This is true whenever a value must come next: at the start, after a comma, and just after a
    // non-empty container opens.
    bool needValue = true;
    for (;;) {
      if (needValue) {
        if (auto st = value(open, needValue); !st) return st;
        // Skipping the comma-or-close step here lets the first element or member value be read
        // directly.
        if (needValue) continue;  // a container opened: its first value
      }
      // After a value: close containers, or move on to the next member.
      skipSpace();
      if (open.empty()) {
        // Trailing white space has just been skipped, so any byte left over is an error. "1 2"
        // fails here at column 3.
        if (i_ != s_.size()) return syntax("unexpected character after the value");
        return {};
      }
      if (i_ == s_.size()) return syntax("unexpected end of input");
      char c = s_[i_++];
      bool inObject = open.back() == '{';
      if (c == ',') {
        if (inObject) {
          // Inside an object a comma must be followed by a key. So `{"a":1,}` fails in key(),
          // while `[1,]` fails in value() as "unexpected character".
          if (auto st = key(); !st) return st;
        }
        needValue = true;
      } else if (c == (inObject ? '}' : ']')) {
        inObject ? h_.endObject() : h_.endArray();
        open.pop_back();
      } else {
        // Stepping back makes the reported column point at the offending character itself.
        --i_;
        return syntax(inObject ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

 private:
  // Reads one value. A container that is not empty is left on `open`, its
  // first key read, with `needValue` set for its first value; nesting never
  // recurses, however deep.
  Status value(std::vector<char>& open, bool& needValue) {
    needValue = false;
    skipSpace();
    if (i_ == s_.size()) return syntax("unexpected end of input");
    char c = s_[i_];
    if (c == '{' || c == '[') {
      ++i_;
      c == '{' ? h_.startObject() : h_.startArray();
      skipSpace();
      // An empty container such as "[]" is opened and closed at once and is never pushed, so run
      // never sees a container with no first value.
      if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
        ++i_;
        c == '{' ? h_.endObject() : h_.endArray();
        return {};
      }
      open.push_back(c);
      needValue = true;
      // The first key is read here, so when run resumes the object it only ever has a value to
      // read.
      if (c == '{') return key();
      return {};
    }
    if (c == '"') {
      auto text = string();
      if (!text) return fail(text.error());
      h_.string(*text);
      return {};
    }
    if (c == '-' || isDigit(c)) return number();
    // Words are matched as prefixes. For "nullx" the scanner reports null and then fails with
    // "unexpected character after the value". kind is 1 for true, 0 for false and -1 for null.
    for (auto [word, kind] : {std::pair{"true", 1}, {"false", 0}, {"null", -1}}) {
      std::string_view w = word;
      if (s_.substr(i_, w.size()) == w) {
        i_ += w.size();
        kind < 0 ? h_.null() : h_.boolean(kind == 1);
        return {};
      }
    }
    return syntax("unexpected character");
  }

  Status key() {
    skipSpace();
    if (i_ == s_.size() || s_[i_] != '"') return syntax("expected a string key");
    auto name = string();
    if (!name) return fail(name.error());
    skipSpace();
    if (i_ == s_.size() || s_[i_] != ':') return syntax("expected ':'");
    ++i_;
    h_.key(*name);
    return {};
  }

  // This follows JSON's number grammar. A lone leading zero ends the integer part, so "01" reads 0
  // and then fails on the 1. A fraction or exponent needs at least one digit. The text is passed
  // on unconverted, so any size or precision is accepted.
  Status number() {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (i_ < s_.size() && isDigit(s_[i_])) {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    } else {
      return syntax("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ == s_.size() || !isDigit(s_[i_])) return syntax("invalid number");
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ == s_.size() || !isDigit(s_[i_])) return syntax("invalid number");
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    h_.number(s_.substr(start, i_ - start));
    return {};
  }

  // Reads the string at s_[i_] == '"': a view into the text when it holds
  // no escapes, else into a scratch buffer.
  Result<std::string_view> string() {
    // ascii stays true only while no byte at or above 0x80 has been seen, so the UTF-8 check
    // further down runs only when needed.
    ++i_;
    size_t start = i_;
    bool ascii = true;
    bool escaped = false;
    scratch_.clear();
    for (;;) {
      size_t run = i_;
      // Eight bytes at a time while none ends the run.
      for (uint64_t w; run + 8 <= s_.size(); run += 8) {
        std::memcpy(&w, s_.data() + run, 8);
        if (swar::hasByte(w, '"') | swar::hasByte(w, '\\') | swar::hasLess(w, 0x20)) break;
        ascii = ascii && (w & swar::kHigh) == 0;
      }
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ascii = ascii && c < 0x80;
        ++run;
      }
      // After the first escape the string is being rebuilt in scratch_, so each plain run is
      // copied there. Before that, the text is viewed in place.
      if (escaped) scratch_.append(s_.data() + i_, run - i_);
      i_ = run;
      if (i_ == s_.size()) return fail(syntaxError("unexpected end of input in a string"));
      char c = s_[i_++];
      if (c == '"') break;
      if (c != '\\') {
        --i_;
        return fail(syntaxError("control character in a string"));
      }
      if (!escaped) {
        escaped = true;
        // At the first backslash, scratch_ is seeded with everything before it (i_ - 1 is the
        // backslash). For "ab\n", scratch_ becomes "ab" and escape() then appends a newline.
        scratch_.assign(s_.data() + start, i_ - 1 - start);
      }
      if (auto st = escape(scratch_); !st) return fail(st.error());
      // An escape may yield non-ASCII bytes, so the UTF-8 check below is forced.
      ascii = false;
    }
    std::string_view out = escaped ? std::string_view(scratch_) : s_.substr(start, i_ - 1 - start);
    // Invalid bytes are replaced into scratch_, which is why the returned view may point there
    // even for a string without escapes.
    if (!ascii && !isValidUTF8(out)) {
      scratch_ = toValidUTF8(out);
      out = scratch_;
    }
    return out;
  }

  // Reads the escape after a backslash into `out`.
  Status escape(std::string& out) {
    if (i_ == s_.size()) return syntax("unexpected end of input in a string");
    char c = s_[i_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        break;
      default:
        --i_;
        return syntax("invalid escape in a string");
    }
    auto unit = hex4();
    if (!unit) return fail(unit.error());
    int32_t rune = *unit;
    if (rune >= 0xD800 && rune <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
      size_t save = i_;
      i_ += 2;
      auto low = hex4();
      if (!low) return fail(low.error());
      if (*low >= 0xDC00 && *low <= 0xDFFF) {
        rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
      } else {
        // The unpaired high surrogate becomes U+FFFD just below, and the following escape is read
        // again by the string loop.
        i_ = save;  // read the next escape on its own
      }
    }
    if (rune >= 0xD800 && rune <= 0xDFFF) rune = 0xFFFD;  // a lone surrogate
    appendRune(out, rune);
    return {};
  }

  Result<int32_t> hex4() {
    // i_ never passes s_.size(), so the subtraction cannot wrap.
    if (s_.size() - i_ < 4) return fail(syntaxError("invalid \\u escape"));
    int32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hexValue(s_[i_ + k]);
      if (d < 0) return fail(syntaxError("invalid \\u escape"));
      v = v * 16 + d;
    }
    i_ += 4;
    return v;
  }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  // Line and column are worked out only when an error is built, by counting from the start up to
  // i_. The column counts bytes, not characters.
  Error syntaxError(const char* what) const {
    size_t line = 1, column = 1;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return Error(fmt::format("json: syntax error at line {}, column {}: {}", line, column, what));
  }
  std::unexpected<Error> syntax(const char* what) const { return fail(syntaxError(what)); }

  std::string_view s_;
  ScanHandler& h_;
  size_t i_ = 0;
  std::string scratch_;  // unescaped text of the current string
};

}  // namespace

Status scan(std::string_view text, ScanHandler& handler) { return Scanner(text, handler).run(); }

namespace {

class Ignore : public ScanHandler {
 public:
  void null() override {}
  void boolean(bool) override {}
  void number(std::string_view) override {}
  void string(std::string_view) override {}
  void startObject() override {}
  void key(std::string_view) override {}
  void endObject() override {}
  void startArray() override {}
  void endArray() override {}
};

}  // namespace

// The events are dropped; only the grammar and a single complete value decide the result.
Status check(std::string_view text) {
  Ignore ignore;
  return scan(text, ignore);
}

}  // namespace jev::util::json
