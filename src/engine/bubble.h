// Bubble roots: the private, throw-away data roots of bubble sessions.
#pragma once

#include <string>

#include "util/error.h"

namespace jev::engine {

// Whether a data root makes a bubble engine: it lies under "/tmp/", holds
// the bubble marker, or the process runs in a bubble shell (JEV_BUBBLE=1).
bool isBubbleRoot(const std::string& jevRoot);

// The bubble root name of this process: "jev-bubble-<pid>" in the temporary
// directory ($TMPDIR when set and not empty, else /tmp).
std::string bubbleRootPath();
// Makes a fresh bubble root at mode 0700 with the bubble marker in it:
// bubbleRootPath(), or that name with "-1", "-2", ... when anything already
// stands there (the name is easy to guess; what someone planted is never
// used). The temporary directory must exist.
Result<std::string> createBubbleRoot();
// Whether `path` (not followed if a link) is a directory owned by this user
// with no group or other write permission.
bool isPrivateDir(const std::string& path);

}  // namespace jev::engine
