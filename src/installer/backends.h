// The backends every resolver starts with.
#pragma once

#include <memory>
#include <vector>

#include "installer/resolver.h"

namespace jev::installer {

// In registration order: http, then apt, brew, pip and cargo (pending),
// each logging to `logger`.
std::vector<std::unique_ptr<Backend>> defaultBackends(const std::shared_ptr<util::Logger>& logger);

// A backend whose way of installing is not built into this program yet: it
// is registered for its type, and never available, so the resolver reports
// "prerequisites not installed" for it and moves on.
class PendingBackend : public Backend {
 public:
  explicit PendingBackend(MethodType type) : type_(std::move(type)) {}
  bool Available() override { return false; }
  Result<PreparedBundle> PrepareBundle(const Tool&, const ToolVersion&, const InstallMethod&,
                                       const std::string&) override {
    return fail(errorf("installer: {} backend: not available", type_));
  }
  MethodType Type() const override { return type_; }

 private:
  MethodType type_;
};

}  // namespace jev::installer
