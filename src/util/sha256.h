// SHA-256 of files, through OpenSSL's libcrypto (which uses the processor's
// SHA instructions where there are any), loaded on first use.
#pragma once

#include <string>

#include "util/error.h"

namespace jev::util {

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in
// large blocks without holding the file in memory. Fails as
// "open <path>: ..." or "read <path>: ...".
Result<std::string> sha256File(const std::string& path);

// The SHA-256 of `data`, in the same form.
Result<std::string> sha256Hex(std::string_view data);

}  // namespace jev::util
