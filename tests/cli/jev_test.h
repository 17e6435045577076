// The fixture of the tests that run the built `jev` binary.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace jev::test {

// Each test runs jev in its own HOME, data root, TMPDIR and SHELL, with a
// PATH that holds no jev-tui.
class JevTest : public ::testing::Test {
 protected:
  RunResult jev(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
    return jevAt(jevBinary(), args, std::move(env));
  }
  RunResult jevAt(const std::string& binary, const std::vector<std::string>& args,
                  std::map<std::string, std::optional<std::string>> env = {}) {
    return run(binary, args, jevEnv(std::move(env)), "", cwd);
  }
  // `env` with the test's own HOME, data root, TMPDIR, SHELL and PATH
  // wherever it names none.
  std::map<std::string, std::optional<std::string>> jevEnv(std::map<std::string, std::optional<std::string>> env = {}) {
    env.try_emplace("HOME", dir.sub("home"));
    env.try_emplace("JEV_HOME", dir.sub("home/.jev"));
    env.try_emplace("TMPDIR", dir.mkdir("tmp"));
    env.try_emplace("SHELL", "/bin/sh");
    env.try_emplace("PATH", "/usr/bin:/bin");
    return env;
  }
  // A copy of jev in its own directory, so that files can be put beside it.
  std::string jevCopy() {
    std::string bin = dir.mkdir("install/bin") + "/jev";
    std::filesystem::copy_file(jevBinary(), bin, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(bin, std::filesystem::perms(0755));
    return bin;
  }
  TempDir dir;
  std::string cwd = dir.mkdir("work");  // where jev looks for catalog/
};

}  // namespace jev::test
