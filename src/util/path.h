// Lexical path operations on '/'-separated paths. They never touch the file
// system: "a/../b" is "b" whatever "a" is.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace jev::util::path {

// The shortest path equal to `p`: repeated separators, "." elements and
// "x/.." pairs removed, ".." at the root dropped; "" becomes ".".
std::string Clean(std::string_view p);

// Joins the non-empty elements with '/' and cleans the result; all empty
// gives "".
std::string Join(std::initializer_list<std::string_view> elems);

// The last element of `p` after trailing slashes are removed; "" gives ".",
// a path of only slashes gives "/".
std::string Base(std::string_view p);

// Everything but the last element, cleaned; "" or a bare name gives ".".
std::string Dir(std::string_view p);

// The path of `target` relative to `base`, or nothing when one is absolute
// and the other not (or `base` climbs out of what can be known).
std::optional<std::string> Rel(std::string_view base, std::string_view target);

// True when `p` begins with '/'.
inline bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

// Whether `p` is `base` itself or lies below it, both cleaned first:
// "/a/b/../c" and "/a/" are within "/a", "/a-b" and "/a/../b" are not, and a
// relative path is never within an absolute one (nor the other way round).
bool Within(std::string_view p, std::string_view base);

// Whether `p` lies below `base` and is not `base` itself, as `Within` tells.
bool Below(std::string_view p, std::string_view base);

// `p` made absolute against the working directory, cleaned.
std::string Abs(std::string_view p);

// Refuses a value from a record or a download that becomes one element of
// a path (a tool id, a version, an executable or archive name) unless it is
// exactly one safe element: not empty, not "." or "..", without "/" or NUL.
// Fails as "invalid <what> %q: must be a single path element".
Status checkElement(std::string_view what, std::string_view value);

}  // namespace jev::util::path
