#include "util/json.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "util/json_scan.h"
#include "util/text.h"

namespace jev::util::json {

namespace {

// Appends the escape of s[i] when it begins a character that is valid raw
// JSON but unsafe inside HTML or JavaScript (<, >, &, U+2028, U+2029), moving
// `i` to its last byte; false for any other character.
bool appendHTMLEscape(std::string& out, std::string_view s, size_t& i) {
  switch (s[i]) {
    case '<':
      out += "\\u003c";
      return true;
    case '>':
      out += "\\u003e";
      return true;
    case '&':
      out += "\\u0026";
      return true;
    case '\xE2':
      if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Escapes the HTML-unsafe characters of a whole JSON text. They can only
// occur inside strings, so a pass over the whole text is exact.
std::string escapeHTMLSafe(std::string text) {
  size_t extra = 0;
  for (char c : text) extra += (c == '<' || c == '>' || c == '&') ? 5 : 0;
  if (extra == 0 && text.find("\xE2\x80") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + extra);
  for (size_t i = 0; i < text.size(); ++i) {
    if (!appendHTMLEscape(out, text, i)) out += text[i];
  }
  return out;
}

}  // namespace

namespace {

// Bytes that appendQuoted copies as they are; every other one is looked at.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&', '\xE2'}) plain[c] = false;
  return plain;
}();

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  if (!isValidUTF8(s)) {
    out += marshal(Json(std::string(s)));  // the library's replacement rules
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    size_t run = i;
    for (uint64_t w; run + 8 <= s.size(); run += 8) {
      std::memcpy(&w, s.data() + run, 8);
      if (swar::hasByte(w, '"') | swar::hasByte(w, '\\') | swar::hasByte(w, '<') | swar::hasByte(w, '>') |
          swar::hasByte(w, '&') | swar::hasByte(w, 0xE2) | swar::hasLess(w, 0x20)) {
        break;
      }
    }
    while (run < s.size() && kPlainBytes[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    i = run;
    char c = s[i];
    const char* escape = shortEscape(c);
    if (escape != nullptr) {
      out += escape;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else if (!appendHTMLEscape(out, s, i)) {
      out += c;
    }
  }
  out += '"';
}

std::string marshal(const Json& value) {
  return escapeHTMLSafe(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string marshalIndent(const Json& value) {
  return escapeHTMLSafe(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

const Error ErrTooDeep = Error::sentinel("json: nesting too deep");

namespace {

// Where the string opened at `text[open]` ends: its first quote that no
// backslash escapes, or npos when it never ends.
size_t stringEnd(std::string_view text, size_t open) {
  size_t i = open;
  while ((i = text.find_first_of("\"\\", i + 1)) != std::string_view::npos && text[i] == '\\') ++i;
  return i;
}

constexpr std::string_view kSpace = " \t\r\n";

// Where the value that starts at `text[start]` ends (one past it).
size_t valueEnd(std::string_view text, size_t start) {
  char c = text[start];
  if (c == '"') return std::min(stringEnd(text, start), text.size() - 1) + 1;
  if (c != '[' && c != '{') return std::min(text.find_first_of(",]} \t\r\n", start), text.size());
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '"') {
      if ((i = stringEnd(text, i)) == std::string_view::npos) break;
    } else if (text[i] == '[' || text[i] == '{') {
      ++depth;
    } else if ((text[i] == ']' || text[i] == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// True when the quoted key `quoted` reads as `key` once unescaped.
bool keyIs(std::string_view quoted, std::string_view key) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  auto decoded = parse(quoted);
  return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> rawMember(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  for (size_t i = text.find('{'); i != std::string_view::npos;) {
    size_t open = text.find_first_not_of(kSpace, i + 1);
    if (open == std::string_view::npos || text[open] != '"') break;
    size_t close = stringEnd(text, open);
    size_t colon = close == std::string_view::npos ? close : text.find(':', close);
    size_t start = colon == std::string_view::npos ? colon : text.find_first_not_of(kSpace, colon + 1);
    if (start == std::string_view::npos) break;
    size_t end = valueEnd(text, start);
    if (keyIs(text.substr(open, close + 1 - open), key)) found = text.substr(start, end - start);
    i = text.find_first_not_of(kSpace, end);
    if (i == std::string_view::npos || text[i] != ',') break;
  }
  return found;
}

size_t lineTooDeep(std::string_view text, int maxDepth) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if ((i = stringEnd(text, i)) == std::string_view::npos) return 0;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return 1 + size_t(std::count(text.begin(), text.begin() + ptrdiff_t(i), '\n'));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

std::string compactRaw(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      size_t end = std::min(stringEnd(raw, i), raw.size() - 1);
      out.append(raw.substr(i, end + 1 - i));
      i = end;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return escapeHTMLSafe(std::move(out));
}

Result<Json> parse(std::string_view text, int maxDepth, int keepDepth) {
  if (size_t line = lineTooDeep(text, maxDepth); line != 0) {
    return fail(
        Error::wrapping(fmt::format("json: nesting deeper than {} levels at line {}", maxDepth, line), {ErrTooDeep}));
  }
  // Emptied as they close, deep containers never reach an object whose
  // members move (ordered objects copy them, recursively, when they grow).
  Json::parser_callback_t shallow = [keepDepth](int depth, Json::parse_event_t event, Json& parsed) {
    bool closed = event == Json::parse_event_t::array_end || event == Json::parse_event_t::object_end;
    if (closed && depth > keepDepth) parsed = parsed.is_array() ? Json::array() : Json::object();
    return true;
  };
  try {
    if (keepDepth >= 0) return Json::parse(text.begin(), text.end(), shallow);
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error&) {
    // The library's text ("parse error: parse error at line 1, column 2:
    // syntax error while parsing object key - invalid literal; last read:
    // ...") is not ours: the scanner names the same fault in our words.
    if (auto st = check(text); !st) return fail(st.error());
    return fail(Error("json: the text is no valid JSON"));
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (size_t close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return fail(Error(what));
  }
}

Json stringsOrNull(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  return Json(list);
}

}  // namespace jev::util::json
