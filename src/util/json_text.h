// JSON text written without a tree: what writers that produce JSON text
// directly need, without the JSON library's header.
#pragma once

#include <string>
#include <string_view>

namespace jev::util::json {

// Appends `s` as a JSON string, exactly as `marshal` writes it (quotes,
// escapes, HTML-safe characters, invalid UTF-8 replaced), for writers that
// produce JSON text without building a tree first.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace jev::util::json
