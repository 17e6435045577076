#include "cli/command_support.h"

#include "assets/assets.h"

namespace jev::cli {

Result<std::unique_ptr<engine::Engine>> newEngine() {
  return engine::Engine::New({[](engine::Config& c) {
    c.EmbeddedCatalog = &assets::tree();
    c.EmbeddedProfiles = &assets::tree();
  }});
}

Error wrapInitEngineErr(const Error& err) { return errorf("failed to initialize engine: {}", err); }

Error wrapEngineErr(const Error& err) { return errorf("engine: {}", err); }

}  // namespace jev::cli
