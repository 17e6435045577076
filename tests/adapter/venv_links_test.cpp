// A Python virtual environment in an installation: its interpreter links
// lead to the system's python3, the one kind of link allowed to leave the
// tree, and only in exactly that shape.
#include <gtest/gtest.h>

#include <filesystem>

#include "adapter/adapter.h"
#include "archives.h"
#include "support.h"

namespace jev::adapter {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::EnvGuard;
using test::file;
using test::symlink;

// Each test gets a fake system interpreter under python/bin that only echoes its arguments, along
// with its own HOME, a fixed PATH and an adapter rooted at root. Installs land in
// root/tools/<id>/<version>, with public links in root/bin.
class VenvLinksTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string root = t.sub("root");
  // This is the directory pyvenv.cfg names, and is not the HOME variable set below.
  std::string home = t.mkdir("python/bin");  // where the environment's interpreter lives
  // An executable shell script, so running an installed link shows that the chain of links reached
  // this file.
  std::string python = t.write("python/bin/python3", "#!/bin/sh\necho python \"$@\"\n", 0755);
  EnvGuard homeDir{"HOME", t.mkdir("home")};
  EnvGuard shell{"SHELL", "/bin/bash"};
  EnvGuard path{"PATH", "/usr/bin:/bin"};
  LinuxAdapter adapter{root, "linux-amd64"};

  // An environment as `python3 -m venv` makes it, with `extra` entries.
  std::vector<ArchiveEntry> venv(std::vector<ArchiveEntry> extra = {}, bool withInterpreter = true) {
    // The relative links (python, python3.11, lib64) stay inside the tree, and the tool's shebang
    // names the interpreter at its installed path.
    std::vector<ArchiveEntry> entries = {
        file("venv/pyvenv.cfg", "home = " + home + "\ninclude-system-site-packages = false\n"),
        file("venv/bin/tool", "#!" + root + "/tools/tool/1.0/venv/bin/python3\n", 0755),
        symlink("venv/bin/python", "python3"),
        symlink("venv/bin/python3.11", "python3"),
        symlink("venv/lib64", "lib"),
        file("venv/lib/python3.11/site-packages/tool.py", "")};
    // Passing false lets a case supply its own venv/bin/python3 link.
    if (withInterpreter) entries.push_back(symlink("venv/bin/python3", python));
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  }
  // Every call rewrites the same archive path, so cases run in a loop never see earlier entries.
  // The binary is looked up in venv/bin, and the default method is pip.
  Result<InstallResult> install(const std::vector<ArchiveEntry>& entries, const std::string& method = "pip") {
    std::string archive = t.sub("tool-1.0.tar.gz");
    test::writeArchive(archive, entries);
    return adapter.InstallBundle({.ToolID = "tool",
                                  .Version = "1.0",
                                  .ArchivePath = archive,
                                  .Binaries = {"tool"},
                                  .BinSubdir = "venv/bin",
                                  .Method = method},
                                 {});
  }
};

TEST_F(VenvLinksTest, TheInterpreterLinksOfAnEnvironmentAreKept) {
  auto got = install(venv());
  ASSERT_TRUE(got) << got.error().message();
  std::string dir = root + "/tools/tool/1.0";
  // The public link points into the installed copy under tools/, not at anything in the archive.
  EXPECT_EQ(fs::read_symlink(root + "/bin/tool"), dir + "/venv/bin/tool");
  // The absolute link to the system interpreter is kept exactly as written.
  EXPECT_EQ(fs::read_symlink(dir + "/venv/bin/python3"), python);
  // Runs python, which goes to python3 and then to the script, showing that the whole chain
  // resolves.
  EXPECT_EQ(test::run(dir + "/venv/bin/python", {"-V"}).out, "python -V\n");
}

TEST_F(VenvLinksTest, OnlyAnEnvironmentBuiltByPipMayLinkToTheSystemPython) {
  // An empty method is refused as well.
  for (const std::string method : {"http", "cargo", ""}) {
    auto got = install(venv(), method);
    ASSERT_FALSE(got) << method;
    EXPECT_NE(got.error().message().find("leads outside the installation"), std::string::npos)
        << method << ": " << got.error().message();
    // A refused install leaves no version directory behind.
    EXPECT_FALSE(fs::exists(root + "/tools/tool/1.0")) << method;
  }
}

TEST_F(VenvLinksTest, EveryOtherLinkOutsideIsStillRefused) {
  // An executable interpreter outside the directory that pyvenv.cfg names.
  std::string other = t.write("elsewhere/python3", "#!/bin/sh\n", 0755);
  // Lies in the named directory but is not executable.
  t.write("python/bin/python3.12", "not executable\n", 0644);
  // Each case breaks one condition, and error is a substring the message must contain. The
  // conditions are: an interpreter-named link, placed in venv/bin, pointing at an executable in
  // exactly the pyvenv.cfg directory, through a clean target path, with pyvenv.cfg a regular file.
  struct Case {
    std::string what;
    std::vector<ArchiveEntry> entries;
    std::string error;
  } cases[] = {
      {"not an interpreter", venv({symlink("venv/bin/sh", "/bin/sh")}), "absolute symlink target \"/bin/sh\" rejected"},
      {"named like one, elsewhere", venv({symlink("venv/bin/python3.12", "/bin/sh")}), "\"/bin/sh\" rejected"},
      {"outside venv/bin", venv({symlink("lib/python3", python)}), "rejected"},
      {"another home", venv({symlink("venv/bin/python3", other)}, false), "leads outside the installation"},
      {"not executable", venv({symlink("venv/bin/python3", home + "/python3.12")}, false),
       "leads outside the installation"},
      {"no pyvenv.cfg",
       {file("venv/bin/tool", "", 0755), symlink("venv/bin/python3", python)},
       "leads outside the installation"},
      {"pyvenv.cfg a link",
       {file("cfg", "home = " + home + "\n"), symlink("venv/pyvenv.cfg", "../cfg"), file("venv/bin/tool", "", 0755),
        symlink("venv/bin/python3", python)},
       "leads outside the installation"},
      {"looked up below", venv({symlink("x", "venv/bin/python3/..")}), "symlink \"x\""},
      {"unclean target", venv({symlink("venv/bin/python3", home + "/../bin/python3")}, false), "rejected"},
  };
  for (const Case& c : cases) {
    auto got = install(c.entries);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << c.what << ": " << got.error().message();
    EXPECT_FALSE(fs::exists(root + "/tools/tool/1.0")) << c.what;
    // Nor is any public link left in root/bin.
    EXPECT_FALSE(fs::is_symlink(root + "/bin/tool")) << c.what;
  }
}

}  // namespace
}  // namespace jev::adapter
