// Appending to start-up files, shared by the PATH block and the append
// strategy (internal to the adapter).
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace jev::adapter {

struct AppendFailure {
  const char* step;  // "open", "write" or "sync"
  Error cause;
};

// Appends `text` to `path` (created with mode 0644) in one write and flushes
// it to stable storage; on failure says which step failed.
std::optional<AppendFailure> appendSynced(const std::string& path, const std::string& text);

}  // namespace jev::adapter
