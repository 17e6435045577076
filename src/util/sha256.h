// SHA-256 of files, through OpenSSL (which uses the processor's SHA
// instructions where there are any).
#pragma once

#include <string>

#include "util/error.h"

namespace jev::util {

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in
// large blocks without holding the file in memory. Fails as
// "open <path>: ..." or "read <path>: ...".
Result<std::string> sha256File(const std::string& path);

// The SHA-256 of `data`, in the same form.
std::string sha256Hex(std::string_view data);

}  // namespace jev::util
