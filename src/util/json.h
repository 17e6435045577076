// JSON text: keys keep their insertion order, and the output escapes <, > and
// & (and U+2028/U+2029) so it is safe to embed; invalid UTF-8 in strings is
// replaced instead of failing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"
#include "util/json_fwd.h"

namespace jev::util::json {

// Compact form, as sent on a wire: {"a":1,"b":[]}.
std::string marshal(const Json& value);

// Two-space indented form; empty arrays and objects stay "[]" and "{}".
std::string marshalIndent(const Json& value);

// Appends `s` as a JSON string, exactly as `marshal` writes it (quotes,
// escapes, HTML-safe characters, invalid UTF-8 replaced), for writers that
// produce JSON text without building a tree first.
void appendQuoted(std::string& out, std::string_view s);

// Parses one JSON value; trailing white space is allowed, anything else after
// the value is an error.
Result<Json> parse(std::string_view text);

// A list of texts as JSON: null when `list` is empty (an absent list).
Json stringsOrNull(const std::vector<std::string>& list);

// Sets `j[key]` to `value` unless it is empty text, zero, false or an empty
// list (the "omitted when empty" keys of records).
template <typename T>
void setOmitEmpty(Json& j, const char* key, const T& value) {
  bool empty;
  if constexpr (std::is_arithmetic_v<T>) {
    empty = value == T{};
  } else {
    empty = value.empty();
  }
  if (!empty) j[key] = value;
}

// A JSON array holding `toJson(item)` of every item (found by argument-
// dependent lookup beside the record).
template <typename T>
Json arrayOf(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(toJson(item));
  return list;
}

}  // namespace jev::util::json
