// Whole-file reads with a ceiling, for files that something other than jev
// may have grown without bound (saved lists, catalogs, snapshots).
#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

namespace jev::util {

// What a read refused for the file's size wraps.
extern const Error ErrTooLarge;

// The size `limit` as messages give it: "1 MiB", "64 MiB", "512 KiB" or
// "100 bytes".
std::string limitText(size_t limit);

// The content of the regular file at `path` when it holds at most `limit`
// bytes. Never waits on a pipe or device. Fails as "open <path>: <reason>",
// "read <path>: is a directory", "read <path>: not a regular file", "read <path>: <reason>" or
// "read <path>: file exceeds the <limit> limit" (wrapping `ErrTooLarge`).
Result<std::string> readFileAtMost(const std::string& path, size_t limit);

}  // namespace jev::util
