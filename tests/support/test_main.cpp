// Every test process runs with its own HOME, JEV_HOME, TMPDIR and SHELL, so
// nothing a test does can reach the real home directory or data root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "util/process.h"

int main(int argc, char** argv) {
  jev::util::process::ignoreSIGPIPE();
  // Not under /tmp: a data root there would make every engine a bubble one.
  std::string root = "/var/tmp/jev-tests-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) return 2;
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/tmp");
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("JEV_HOME", (root + "/home/.jev").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  // A developer's classroom mirror must not serve the tests' downloads.
  ::unsetenv("JEV_MIRROR");
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
