// Quoting words for the shell scripts jev writes.
#pragma once

#include <string>
#include <string_view>

namespace jev::util {

// `s` in single quotes for sh, bash and zsh: a quote inside ends the quoting,
// adds an escaped quote and starts it again.
std::string shQuote(std::string_view s);

// `s` in single quotes for fish, where backslash and quote are escaped inside.
std::string fishQuote(std::string_view s);

}  // namespace jev::util
