#include "installer/backends.h"

namespace jev::installer {

std::vector<std::unique_ptr<Backend>> defaultBackends(const std::shared_ptr<util::Logger>&) {
  std::vector<std::unique_ptr<Backend>> backends;
  for (const char* type : {"http", "apt", "brew", "pip", "cargo"}) {
    backends.push_back(std::make_unique<PendingBackend>(type));
  }
  return backends;
}

}  // namespace jev::installer
