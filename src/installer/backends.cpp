#include "installer/backends.h"

#include "installer/http_backend.h"

namespace jev::installer {

std::vector<std::unique_ptr<Backend>> defaultBackends(const std::shared_ptr<util::Logger>& logger) {
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<HTTPBackend>(logger));
  for (const char* type : {"apt", "brew", "pip", "cargo"}) {
    backends.push_back(std::make_unique<PendingBackend>(type));
  }
  return backends;
}

}  // namespace jev::installer
