// The fixture of the engine tests: a data root, home and working directory
// of the test's own, and an engine on them whose log the test reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "support.h"

namespace jev::engine {

class EngineFixture : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string root = t.sub("home/.jev");
  std::string home = t.mkdir("home");
  test::EnvGuard jevHome{"JEV_HOME", root};
  test::EnvGuard homeEnv{"HOME", home};
  test::EnvGuard path{"PATH", "/usr/bin:/bin"};
  std::string work = t.mkdir("work");  // where the engine finds catalog/, profiles/, dotfiles/
  test::CwdGuard cwd{work};
  std::shared_ptr<test::LinesLogger> log = std::make_shared<test::LinesLogger>();
  std::unique_ptr<Engine> engine;

  // Makes `engine` on the test's data root, logging to `log`.
  void startEngine() {
    auto e = Engine::New({[this](Config& c) { c.Logger = log; }});
    ASSERT_TRUE(e) << e.error().message();
    engine = std::move(*e);
  }
  bool logged(const std::string& line) {
    auto lines = log->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

}  // namespace jev::engine
