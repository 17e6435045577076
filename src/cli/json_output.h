// `--json`: the result of a command as one JSON document on standard
// output, for scripts; messages and errors stay on standard error.
#pragma once

#include "util/json.h"

namespace jev::cli {

// Writes `doc` indented, then a line break.
void printJSON(const util::json::Json& doc);

}  // namespace jev::cli
