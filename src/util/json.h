// JSON text: keys keep their insertion order, and the output escapes <, > and
// & (and U+2028/U+2029) so it is safe to embed; invalid UTF-8 in strings is
// replaced instead of failing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace jev::util::json {

using Json = nlohmann::ordered_json;

// Compact form, as sent on a wire: {"a":1,"b":[]}.
std::string marshal(const Json& value);

// Two-space indented form; empty arrays and objects stay "[]" and "{}".
std::string marshalIndent(const Json& value);

// Parses one JSON value; trailing white space is allowed, anything else after
// the value is an error.
Result<Json> parse(std::string_view text);

// A list of texts as JSON: null when `list` is empty (an absent list).
Json stringsOrNull(const std::vector<std::string>& list);

}  // namespace jev::util::json
