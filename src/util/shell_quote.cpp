/*
 * Quotes a string as one shell word, for sh-family shells (shQuote, and shWord, which leaves plain
 * words bare) and for fish (fishQuote).
 */
#include "util/shell_quote.h"

#include <algorithm>

namespace jev::util {

std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // it's becomes 'it'\''s': close the quote, add an escaped quote, reopen.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string shWord(std::string_view s) {
  auto literal = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  // An empty string still goes to shQuote, giving '', so it stays one argument.
  if (!s.empty() && std::all_of(s.begin(), s.end(), literal)) return std::string(s);
  return shQuote(s);
}

std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace jev::util
