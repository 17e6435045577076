#include "util/json.h"

#include <array>
#include <cstring>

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

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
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
