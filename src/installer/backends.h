// The backends every resolver starts with.
#pragma once

#include <memory>
#include <vector>

#include "installer/resolver.h"

namespace jev::installer {

// In registration order: http (following `policy`), then apt, brew, pip
// (asking `state` what is recorded) and cargo, each logging to `logger`.
std::vector<std::unique_ptr<Backend>> defaultBackends(const std::shared_ptr<util::Logger>& logger,
                                                      const DownloadPolicy& policy = {},
                                                      std::shared_ptr<InstalledState> state = {});

}  // namespace jev::installer
