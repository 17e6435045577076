// What the installer needs of the installed state, which the layer above it
// keeps: the engine hands an implementation over its store to the backends
// that must know whether a version is recorded.
#pragma once

#include <string>

#include "util/error.h"

namespace jev::installer {

class InstalledState {
 public:
  virtual ~InstalledState() = default;
  // Whether `toolID`@`version` is recorded as installed; fails when the
  // state cannot be read.
  virtual Result<bool> IsRecorded(const std::string& toolID, const std::string& version) = 0;
};

}  // namespace jev::installer
