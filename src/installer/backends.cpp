/*
 * Builds the fixed list of install backends a resolver starts with: an HTTP backend that follows
 * the download policy, then apt, brew, pip and cargo backends, all logging to the same shared
 * logger.
 */
#include "installer/backends.h"

#include "installer/http_backend.h"
#include "installer/package_managers.h"

namespace jev::installer {

std::vector<std::unique_ptr<Backend>> defaultBackends(const std::shared_ptr<util::Logger>& logger,
                                                      const DownloadPolicy& policy,
                                                      std::shared_ptr<InstalledState> state) {
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<HTTPBackend>(logger, policy));
  backends.push_back(std::make_unique<AptBackend>(logger));
  backends.push_back(std::make_unique<BrewBackend>(logger));
  // Only pip is given the installed state, moved in rather than shared by copy, and the fixed
  // kPipTimeout instead of the policy's timeout.
  backends.push_back(std::make_unique<PipBackend>(logger, kPipTimeout, std::move(state)));
  backends.push_back(std::make_unique<CargoBackend>(logger));
  return backends;
}

}  // namespace jev::installer
