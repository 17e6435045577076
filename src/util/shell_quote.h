// Quoting words for the shell scripts jev writes.
#pragma once

#include <string>
#include <string_view>

namespace jev::util {

// `s` in single quotes for sh, bash and zsh: a quote inside ends the quoting,
// adds an escaped quote and starts it again.
std::string shQuote(std::string_view s);

// `s` as one word for sh: as it is when it is not empty and holds only
// letters, digits and "_@%+=:,./-", which sh takes literally; else shQuote(s).
std::string shWord(std::string_view s);

// `s` in single quotes for fish, where backslash and quote are escaped inside.
std::string fishQuote(std::string_view s);

}  // namespace jev::util
