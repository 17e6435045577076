// Comparing version texts, and the installed version a bare tool id means.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "metadata/store.h"

namespace jev::engine {

// -1, 0 or 1 as `a` is older, the same or newer than `b`, by up to three
// dotted numbers; texts that are not such numbers compare byte-wise.
int compareSemver(const std::string& a, const std::string& b);

// The version of the first of `records` for `toolID` (store order), or none.
std::optional<std::string> firstInstalledVersion(const std::vector<metadata::InstalledTool>& records,
                                                 const std::string& toolID);

}  // namespace jev::engine
