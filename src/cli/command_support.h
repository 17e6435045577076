// What the commands share: the engine for one command run, and the wrappers
// around a failure to make it.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "util/error.h"

namespace jev::cli {

// The engine for this command run, with the built-in catalog and profile
// trees handed to it.
Result<std::unique_ptr<engine::Engine>> newEngine();

// "failed to initialize engine: <err>".
Error wrapInitEngineErr(const Error& err);
// "engine: <err>".
Error wrapEngineErr(const Error& err);

}  // namespace jev::cli
