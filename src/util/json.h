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
#include "util/json_text.h"

namespace jev::util::json {

// Compact form, as sent on a wire: {"a":1,"b":[]}.
std::string marshal(const Json& value);

// Two-space indented form; empty arrays and objects stay "[]" and "{}".
std::string marshalIndent(const Json& value);

// The deepest nesting of arrays and objects that a file or a network answer
// may hold; far beyond any record of ours, far below what the stack bears.
inline constexpr int kMaxDepth = 512;

// What a parse refused for its nesting wraps.
extern const Error ErrTooDeep;

// Parses one JSON value; trailing white space is allowed, anything else after
// the value is an error. Nesting deeper than `maxDepth` is refused before any
// tree is built: "json: nesting deeper than <maxDepth> levels at line <L>"
// (wrapping `ErrTooDeep`). With `keepDepth` >= 0, arrays and objects nested
// deeper than that are kept empty: their kind is all a reader of records
// looks at, and no later copy or walk of the tree goes deeper.
Result<Json> parse(std::string_view text, int maxDepth = kMaxDepth, int keepDepth = -1);

// The line (from 1) where nesting first goes deeper than `maxDepth`, or 0.
// Exact for valid JSON; text it misreads fails to parse anyway.
size_t lineTooDeep(std::string_view text, int maxDepth);

// `raw`, one JSON value as some client wrote it, in the compact form that
// `marshal` writes: white space outside strings dropped, the HTML-unsafe
// characters escaped; numbers and string escapes stay exactly as written.
std::string compactRaw(std::string_view raw);

// The text of the last member named `key` of the JSON object `text` (which
// must already have parsed), as it stands there; nothing when it has none.
// Walks the top level only, so any nesting costs no stack.
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key);

// A list of texts as JSON: null when `list` is empty (an absent list).
Json stringsOrNull(const std::vector<std::string>& list);

// A JSON array holding `toJson(item)` of every item (found by argument-
// dependent lookup beside the record).
template <typename T>
Json arrayOf(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(toJson(item));
  return list;
}

}  // namespace jev::util::json
