/*
 * Tests LinuxAdapter::InstallBundle end to end against a data root inside a temporary directory.
 * Each test builds an archive in a cache directory through the fixture and installs it. It then
 * checks the version directory under tools/tool, the links under bin, the shell rc file and
 * whatever is left on disk. Failure cases compare the exact error text, which starts with
 * "adapter: InstallBundle: ". They also check that no version directory, staging directory or link
 * is left behind. The last test calls locateExecutables directly on a tree built by hand, so no
 * extraction is involved.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "archives.h"
#include "support.h"

namespace jev::adapter {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::file;
using test::readFileOrEmpty;
using test::symlink;

// Fixture shared by the InstallBundle tests. Members are initialised in declaration order, so t
// must stay first: root, the HOME directory and the adapter are all derived from it. root itself
// is only a path; it is not created here, which lets the dry-run and refusal tests assert that it
// never appears.
class InstallBundleTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string root = t.sub("root");
  // HOME points at a fresh directory under t, so the PATH block lands in t's home/.bashrc, where
  // the tests read it, and not in the real user's file.
  EnvGuard home{"HOME", t.mkdir("home")};
  // With SHELL set to bash, the tests expect the PATH block in .bashrc.
  EnvGuard shell{"SHELL", "/bin/bash"};
  EnvGuard path{"PATH", "/usr/bin:/bin"};
  // The adapter works on root with a fixed platform string, so results do not depend on the host.
  LinuxAdapter adapter{root, "linux-amd64"};

  // Writes the entries to cache/tool-<version>.tar.gz and returns a bundle for tool at that
  // version whose only executable is "tool". Two calls with the same version overwrite the same
  // archive file; a different version gives a separate archive.
  Bundle bundle(std::vector<test::ArchiveEntry> entries, const std::string& version = "1.0") {
    std::string archive = t.sub("cache/tool-" + version + ".tar.gz");
    fs::create_directories(t.sub("cache"));
    test::writeArchive(archive, entries);
    return Bundle{.ToolID = "tool", .Version = version, .ArchivePath = archive, .Binaries = {"tool"}};
  }
  // The version directory a successful install is expected to produce, for example
  // root/tools/tool/2.0 for version "2.0".
  std::string finalDir(const std::string& version = "1.0") { return root + "/tools/tool/" + version; }
  // Names in tools/tool, staging directories included.
  std::vector<std::string> toolDirEntries() {
    std::vector<std::string> out;
    // The error_code overload makes a missing tools/tool directory yield an empty list instead of
    // throwing. Tests rely on that empty list to mean nothing was left behind.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root + "/tools/tool", ec)) out.push_back(e.path().filename());
    // Sorting keeps the comparison independent of the order in which the directory is listed.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(InstallBundleTest, InstallsLinksAndPutsBinOnPath) {
  auto result = adapter.InstallBundle(
      bundle({file("bin/tool", "#!/bin/sh\necho hello from tool\n", 0755), file("share/data", "d")}), {});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->InstallDir, finalDir());
  EXPECT_EQ(result->Symlinks, (std::vector<std::string>{root + "/bin/tool"}));
  ASSERT_TRUE(result->DotfileResults);
  EXPECT_EQ(fs::read_symlink(root + "/bin/tool"), finalDir() + "/bin/tool");
  // Running the link proves that the install keeps the executable mode from the archive and that
  // the link resolves to it.
  test::RunResult run = test::run(root + "/bin/tool", {});
  EXPECT_EQ(run.out, "hello from tool\n");
  EXPECT_EQ(toolDirEntries(), (std::vector<std::string>{"1.0"})) << "no staging directory is left";
  std::string rc = readFileOrEmpty(t.sub("home/.bashrc"));
  // The PATH entry is written quoted, with root's bin placed ahead of the existing $PATH.
  EXPECT_NE(rc.find("export PATH='" + root + "/bin':$PATH"), std::string::npos) << rc;

  // A second install of another version leaves 1.0 in place; it must neither duplicate the rc
  // block nor keep the old link target.
  ASSERT_TRUE(adapter.InstallBundle(bundle({file("bin/tool", "v2", 0755)}, "2.0"), {}));
  EXPECT_EQ(readFileOrEmpty(t.sub("home/.bashrc")), rc) << "the block is written once";
  EXPECT_EQ(fs::read_symlink(root + "/bin/tool"), finalDir("2.0") + "/bin/tool") << "the last install wins the link";
}

TEST_F(InstallBundleTest, AnOlderCopyIsReplacedWhole) {
  // Both installs use version 1.0, so the second one lands on the same directory.
  ASSERT_TRUE(adapter.InstallBundle(bundle({file("bin/tool", "old", 0755), file("only-old", "x")}), {}));
  ASSERT_TRUE(adapter.InstallBundle(bundle({file("bin/tool", "new", 0755)}), {}));
  EXPECT_EQ(readFileOrEmpty(finalDir() + "/bin/tool"), "new");
  // The file found only in the first archive must be gone, so the directory is replaced as a whole
  // rather than merged with the new contents.
  EXPECT_FALSE(fs::exists(finalDir() + "/only-old"));
}

TEST_F(InstallBundleTest, AFailureBeforeTheSwapKeepsTheOldCopyAndNoStaging) {
  ASSERT_TRUE(adapter.InstallBundle(bundle({file("bin/tool", "old", 0755)}), {}));
  // The ../escape entry makes extraction fail after bin/tool may already be staged. This exercises
  // the cleanup path that runs before the swap.
  Bundle broken = bundle({file("bin/tool", "new", 0755), file("../escape", "x")});
  auto result = adapter.InstallBundle(broken, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "adapter: InstallBundle: extract: adapter: extractTar: path traversal attempt in archive: \"../escape\"");
  EXPECT_EQ(readFileOrEmpty(finalDir() + "/bin/tool"), "old");
  EXPECT_EQ(toolDirEntries(), (std::vector<std::string>{"1.0"}));
}

// An archive that lacks an executable the bundle names fails the install
// before anything is swapped in: no version directory, no link in bin.
TEST_F(InstallBundleTest, AMissingExecutableFailsTheInstallAndLinksNothing) {
  using test::dir;
  // One archive shape per case. want holds the error text after the InstallBundle prefix, or is
  // empty when the install must succeed.
  struct Case {
    std::vector<test::ArchiveEntry> entries;
    std::vector<std::string> binaries;
    std::string binSubdir;
    std::string want;  // empty: installs
  } cases[] = {
      {{file("share/data")}, {"tool"}, "", "missing executable \"tool\": the archive has no file \"bin/tool\""},
      {{dir("bin/tool/")}, {"tool"}, "", "missing executable \"tool\": the archive has no file \"bin/tool\""},
      {{symlink("bin/tool", "../libexec/none")},
       {"tool"},
       "",
       "missing executable \"tool\": the archive has no file \"bin/tool\""},
      {{file("bin/tool", "x", 0755)},
       {"tool", "helper"},
       "",
       "missing executable \"helper\": the archive has no file \"bin/helper\""},
      {{file("bin/tool", "x", 0755)},
       {"tool"},
       "usr/bin",
       "missing executable \"tool\": the archive has no file \"usr/bin/tool\""},
      {{file("libexec/tool", "x", 0755), symlink("bin/tool", "../libexec/tool")}, {"tool"}, "", ""},
  };
  // The one succeeding case must stay last: it leaves a 1.0 directory and a link behind, which
  // would break the empty checks of any failing case that came after it.
  for (const Case& c : cases) {
    Bundle b = bundle(c.entries);
    b.Binaries = c.binaries;
    b.BinSubdir = c.binSubdir;
    auto result = adapter.InstallBundle(b, {});
    if (c.want.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      // Reading through root/bin/tool follows both the bin link and the archive's own bin/tool
      // link down to libexec/tool, whose content is "x".
      EXPECT_EQ(readFileOrEmpty(root + "/bin/tool"), "x");
      continue;
    }
    ASSERT_FALSE(result) << c.want;
    EXPECT_EQ(result.error().message(), "adapter: InstallBundle: " + c.want);
    EXPECT_TRUE(toolDirEntries().empty()) << c.want;
    for (const std::string& name : c.binaries) {
      // symlink_status catches a dangling link as well, which exists() on a followed path would
      // miss.
      EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/bin/" + name))) << c.want;
    }
  }
}

// Each link passes the per-entry check, yet the chain leads out: the tree is
// walked on disk before it is promoted.
TEST_F(InstallBundleTest, LinkChainsThatLeaveTheTreeAreCaught) {
  // sub/l points at the installation root itself, which is allowed, but x -> sub/l/.. resolves one
  // level above it. Only a walk of the links on disk reveals this.
  auto result = adapter.InstallBundle(bundle({symlink("sub/l", ".."), symlink("x", "sub/l/..")}), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "adapter: InstallBundle: extract: symlink \"x\" -> \"sub/l/..\" leads outside the installation");
  EXPECT_TRUE(toolDirEntries().empty());

  // a and b point at each other; resolving them fails with the operating system's loop error,
  // whose text is matched loosely.
  result = adapter.InstallBundle(bundle({symlink("a", "b"), symlink("b", "a")}), {});
  ASSERT_FALSE(result) << "a loop";
  EXPECT_NE(result.error().message().find("too many levels of symbolic links"), std::string::npos);
  // y -> sub/l/sub resolves to root/sub, which stays inside the tree, so this chain is accepted.
  ASSERT_TRUE(adapter.InstallBundle(
      bundle({symlink("sub/l", ".."), symlink("y", "sub/l/sub"), file("bin/tool", "x", 0755)}), {}));
}

TEST_F(InstallBundleTest, ARegularFileInBinFailsAfterTheSwap) {
  // A regular file the user already has at bin/tool must not be overwritten by the link.
  t.write("root/bin/tool", "the user's own file");
  auto result = adapter.InstallBundle(bundle({file("bin/tool", "x", 0755)}), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "adapter: InstallBundle: symlink \"tool\": adapter: CreateSymlink: \"" + root +
                                          "/bin/tool\" exists and is not a symlink");
  // The link step comes after the swap, so the new version directory remains even though the call
  // reports failure.
  EXPECT_TRUE(fs::exists(finalDir() + "/bin/tool"));
  EXPECT_EQ(readFileOrEmpty(root + "/bin/tool"), "the user's own file");
}

TEST_F(InstallBundleTest, ADryRunCreatesNothing) {
  Bundle b = bundle({file("bin/tool")});
  b.InstallScript = "setup.sh";
  b.Dotfiles = {{"/src/rc", "/home/u/.rc", "append"}};
  // The log is redirected to a temporary file so the dry-run messages can be read back.
  std::FILE* log = std::tmpfile();
  util::standardLog().setOutput(log);
  auto result = adapter.InstallBundle(b, {.DryRun = true});
  // Output is restored to stderr before any ASSERT can return early, so later tests still log
  // normally.
  util::standardLog().setOutput(stderr);
  std::string text = test::contentOf(log);
  std::fclose(log);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->InstallDir, finalDir());
  EXPECT_EQ(result->Symlinks, (std::vector<std::string>{root + "/bin/tool"}));
  // Dotfiles are not processed in a dry run, so no dotfile results are produced, yet the planned
  // install dir and links are still reported.
  EXPECT_FALSE(result->DotfileResults);
  // Not even the data root is created.
  EXPECT_FALSE(fs::exists(root));
  // Each planned step, whether link, extraction, script or dotfile, appears as its own dry-run log
  // line.
  for (const std::string& line :
       {"[dry-run] InstallBundle: symlink " + finalDir() + "/bin/tool \xE2\x86\x92 " + root + "/bin/tool",
        "[dry-run] InstallBundle: extract \"" + b.ArchivePath + "\" \xE2\x86\x92 " + finalDir(),
        "[dry-run] InstallBundle: run script " + finalDir() + "/setup.sh",
        std::string("[dry-run] InstallBundle: dotfile /src/rc \xE2\x86\x92 /home/u/.rc (append)")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Ids, versions and executable names become path elements: anything but one
// safe element is refused before the disk is touched.
TEST_F(InstallBundleTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  // Each case changes one field of an otherwise valid bundle and names the error expected for it.
  struct Case {
    std::function<void(Bundle&)> change;
    std::string want;
  } cases[] = {
      {[](Bundle& b) { b.ToolID = ".."; }, "invalid tool id \"..\": must be a single path element"},
      {[](Bundle& b) { b.ToolID = ""; }, "invalid tool id \"\": must be a single path element"},
      {[](Bundle& b) { b.ToolID = "a/b"; }, "invalid tool id \"a/b\": must be a single path element"},
      {[](Bundle& b) { b.Version = "."; }, "invalid version \".\": must be a single path element"},
      {[](Bundle& b) { b.Version = std::string("1\0x", 3); },
       "invalid version \"1\\x00x\": must be a single path element"},
      {[](Bundle& b) {
         b.Binaries = {"ok", "../../x"};
       },
       "invalid executable name \"../../x\": must be a single path element"},
      {[](Bundle& b) { b.BinSubdir = "../../bin"; },
       "invalid executable directory \"../../bin\": must stay inside the installation"},
      {[](Bundle& b) { b.InstallScript = "../../../evil.sh"; },
       "invalid install script \"../../../evil.sh\": must stay inside the installation"},
  };
  for (const Case& c : cases) {
    Bundle b = bundle({file("bin/tool")});
    c.change(b);
    // Both modes must refuse, so validation runs before the dry-run branch and nothing depends on
    // the disk.
    for (bool dryRun : {false, true}) {
      auto result = adapter.InstallBundle(b, {.DryRun = dryRun});
      ASSERT_FALSE(result) << c.want;
      EXPECT_EQ(result.error().message(), "adapter: InstallBundle: " + c.want);
    }
  }
  // No case creates the data root, in either mode.
  EXPECT_FALSE(fs::exists(root));
}

// With a relative data root, links and the PATH entry are still absolute.
TEST_F(InstallBundleTest, ARelativeDataRootGivesAbsoluteLinks) {
  // The working directory moves to t/work, so ".jev" below resolves to t/work/.jev.
  test::CwdGuard cwd(t.mkdir("work"));
  LinuxAdapter relative(".jev", "linux-amd64");
  Bundle b = bundle({file("bin/tool", "#!/bin/sh\necho ok\n", 0755)});
  auto result = relative.InstallBundle(b, {});
  ASSERT_TRUE(result) << result.error().message();
  std::string abs = t.sub("work/.jev");
  EXPECT_EQ(result->InstallDir, abs + "/tools/tool/1.0");
  EXPECT_EQ(fs::read_symlink(abs + "/bin/tool"), abs + "/tools/tool/1.0/bin/tool");
  EXPECT_NE(readFileOrEmpty(t.sub("home/.bashrc")).find("export PATH='" + abs + "/bin':$PATH"), std::string::npos);
}

TEST_F(InstallBundleTest, InstallScriptsRunInTheirDirectory) {
  // The script records its working directory and then the value of JEV_X, which is empty on the
  // first run.
  Bundle b = bundle({file("bin/tool", "x", 0755), file("setup/run.sh", "pwd > where; echo $JEV_X >> where\n")});
  b.InstallScript = "setup/run.sh";
  ASSERT_TRUE(adapter.InstallBundle(b, {}));
  // The expected text pwd + "\n" + "\n" shows the script ran in setup/ with JEV_X unset.
  EXPECT_EQ(readFileOrEmpty(finalDir() + "/setup/where"), finalDir() + "/setup\n\n");
  // pwd > where truncates the file, so this second run replaces the output rather than appending
  // to it, and adds the given environment entry.
  ASSERT_TRUE(adapter.RunScript(finalDir() + "/setup/run.sh", {"JEV_X=set"}));
  EXPECT_EQ(readFileOrEmpty(finalDir() + "/setup/where"), finalDir() + "/setup\nset\n");

  b = bundle({file("bin/tool", "x", 0755), file("fail.sh", "echo broken; exit 3\n")}, "2.0");
  b.InstallScript = "fail.sh";
  auto result = adapter.InstallBundle(b, {});
  ASSERT_FALSE(result);
  // The exit status and the script's output both appear in the error.
  EXPECT_EQ(result.error().message(), "adapter: InstallBundle: install script: adapter: RunScript: \"" +
                                          finalDir("2.0") + "/fail.sh\" failed: exit status 3\nbroken\n");
}

// An install killed half way leaves its staging directory; the next install
// of the tool removes it, but never one that a running install holds, nor
// one made a moment ago.
TEST_F(InstallBundleTest, AbandonedStagingDirectoriesAreCleaned) {
  std::string toolDir = root + "/tools/tool";
  // Writing files bumps their directory's mtime, so the timestamps below must be set after these
  // writes.
  t.write("root/tools/tool/.jev-staging-old/half", "x");
  t.write("root/tools/tool/.jev-staging-busy/half", "x");
  t.write("root/tools/tool/.jev-staging-new/half", "x");
  // Access time and modification time are both set 600 seconds back, so old and busy look
  // abandoned while new keeps its fresh time.
  struct timespec old[2] = {{std::time(nullptr) - 600, 0}, {std::time(nullptr) - 600, 0}};
  for (const char* name : {".jev-staging-old", ".jev-staging-busy"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (toolDir + "/" + name).c_str(), old, 0), 0);
  }
  // An exclusive flock on busy stands for an install that is still running; the descriptor stays
  // open until the install returns.
  int busy = ::open((toolDir + "/.jev-staging-busy").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  ASSERT_TRUE(adapter.InstallBundle(bundle({file("bin/tool", "x", 0755)}), {}));
  ::close(busy);
  EXPECT_FALSE(fs::exists(toolDir + "/.jev-staging-old"));
  EXPECT_TRUE(fs::exists(toolDir + "/.jev-staging-busy")) << "a running install's";
  EXPECT_TRUE(fs::exists(toolDir + "/.jev-staging-new")) << "too young to judge";
}

TEST_F(InstallBundleTest, CreateSymlinkKeepsMatchingLinksAndReplacesOthers) {
  std::string link = root + "/bin/x";
  // The first call creates root/bin/x itself; the later calls check reuse and replacement.
  ASSERT_TRUE(adapter.CreateSymlink("/a", link));
  struct stat before {
  }, after{};
  ASSERT_EQ(::lstat(link.c_str(), &before), 0);
  ASSERT_TRUE(adapter.CreateSymlink("/a", link));
  ASSERT_EQ(::lstat(link.c_str(), &after), 0);
  // An unchanged inode shows the existing matching link was kept rather than removed and
  // recreated.
  EXPECT_EQ(before.st_ino, after.st_ino) << "a link that already points there is left untouched";
  ASSERT_TRUE(adapter.CreateSymlink("/b", link));
  EXPECT_EQ(fs::read_symlink(link), "/b");
  // A bundle with no executables installs without creating any link.
  Bundle none = bundle({file("x")});
  none.Binaries.clear();
  auto result = adapter.InstallBundle(none, {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Symlinks.empty());
}

// Archives shaped like real releases: the executable is where the method's
// bin_path says, in bin as always, else the one of its name in the tree. A
// single-file download becomes bin/<name>, mode 0755. Whatever the shape, an
// executable that is missing, ambiguous, not runnable or outside the
// installation fails the install with no version directory and no link.
TEST_F(InstallBundleTest, ReleaseArchivesOfEveryShape) {
  using test::dir;
  const std::string script = "#!/bin/sh\necho release tool\n";
  const std::string top = "tool-1.2.3-linux-x64";
  struct Case {
    // archive is the file name. It decides the format when format is empty and whether the
    // download is treated as a single file.
    std::string archive;  // its name; single-file downloads hold `script` alone
    std::vector<test::ArchiveEntry> entries;
    std::string format, binPath;
    // For ok cases, want is the link's target relative to finalDir().
    std::string want;  // the link's target below the installation, or the error after "adapter: InstallBundle: "
    bool ok = true;
  } cases[] = {
      {"esbuild.tgz",
       {file("package/package.json", "{}"), file("package/bin/tool", script, 0755)},
       "",
       "package/bin/tool",
       "package/bin/tool"},
      {"esbuild.tgz",
       {file("package/package.json", "{}"), file("package/bin/tool", script, 0755)},
       "",
       "",
       "package/bin/tool"},
      {top + ".tar.gz",
       {file(top + "/README.md"), file(top + "/tool", script, 0755)},
       "",
       top + "/tool",
       top + "/tool"},
      // A completion file of the same name does not count: it cannot run.
      {top + ".tar.xz", {file(top + "/complete/tool"), file(top + "/tool", script, 0755)}, "", "", top + "/tool"},
      {"tool.tar.zst", {file("bin/tool", script, 0755), file("share/man/tool.1")}, "", "", "bin/tool"},
      {"tool.zip", {file("tool/tool", script, 0755)}, "", "tool/tool", "tool/tool"},
      {"download",
       {symlink("current", top), file(top + "/tool", script, 0755)},
       "tar.gz",
       "current/tool",
       "current/tool"},
      {"tool-linux-amd64", {}, "raw", "", "bin/tool"},
      {"tool-linux-amd64.gz", {}, "", "", "bin/tool"},
      {"tool-linux-amd64.xz", {}, "", "", "bin/tool"},
      {"tool-linux-amd64.zst", {}, "gz", "", "extract: adapter: extractGz: gzip reader: not gzip data", false},
      {"twice.tar.gz",
       {file("a/tool", script, 0755), file("b/tool", script, 0755)},
       "",
       "",
       "executable \"tool\": 2 files of that name (\"a/tool\", \"b/tool\"): the method needs a bin_path",
       false},
      {"none.tar.gz",
       {file("README")},
       "",
       "",
       "missing executable \"tool\": the archive has no file \"bin/tool\"",
       false},
      {"plain.tar.gz",
       {file("bin/tool", script)},
       "",
       "",
       "executable \"tool\": \"bin/tool\" is not executable",
       false},
      {"npm.tgz",
       {file("package/bin/tool", script, 0755)},
       "",
       "package/bin/other",
       "missing executable \"tool\": the archive has no file \"package/bin/other\"",
       false},
      {"npm.tgz",
       {dir("package/bin/")},
       "",
       "package/bin",
       "executable \"tool\": \"package/bin\" is not a regular file",
       false},
      {"npm.tgz",
       {file("package/bin/tool", script, 0755)},
       "",
       "package/../../x",
       "invalid executable path \"package/../../x\": must stay inside the installation",
       false},
      {"escape.tgz",
       {symlink("package", "/usr"), file(top + "/tool", script, 0755)},
       "",
       "package/bin/sh",
       "extract: adapter: extractTar: absolute symlink target \"/usr\" rejected",
       false},
      {"escape.tgz",
       {symlink("package", "../../../../../../../../usr")},
       "",
       "package/bin/sh",
       "extract: adapter: extractTar: symlink target \"../../../../../../../../usr\" escapes extraction directory",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.binPath);
    // Every case installs version 1.0 of tool, so the previous case's tree and link are wiped
    // first.
    fs::remove_all(root);
    std::string archive = t.sub("cache/" + c.archive);
    fs::create_directories(t.sub("cache"));
    // An explicit format overrides the one derived from the archive name.
    std::string format = c.format.empty() ? catalog::archiveFormatOf(c.archive) : c.format;
    if (format == "raw") {
      // A raw download is the script itself, written without compression.
      t.write("cache/" + c.archive, script);
    } else if (catalog::isSingleFileFormat(catalog::archiveFormatOf(c.archive))) {
      test::writeCompressed(archive, script);
    } else {
      // The writer picks the compression by the name's suffix.
      std::string made = catalog::archiveFormatOf(c.archive).empty() ? archive + "." + format : archive;
      test::writeArchive(made, c.entries);
      if (made != archive) fs::rename(made, archive);
    }
    Bundle b{.ToolID = "tool",
             .Version = "1.0",
             .ArchivePath = archive,
             .Format = c.format,
             .BinPath = c.binPath,
             .Binaries = {"tool"}};
    auto result = adapter.InstallBundle(b, {});
    if (!c.ok) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "adapter: InstallBundle: " + c.want);
      EXPECT_TRUE(toolDirEntries().empty());
      EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/bin/tool")));
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    // The link points at the located executable inside the version directory, for example
    // finalDir()/package/bin/tool for the first case.
    EXPECT_EQ(fs::read_symlink(root + "/bin/tool"), finalDir() + "/" + c.want);
    EXPECT_EQ(test::run(root + "/bin/tool", {}).out, "release tool\n");
    // A single-file download is placed at bin/tool and must be mode 0755 whatever mode it had in
    // the cache.
    if (c.want == "bin/tool") {
      EXPECT_EQ(fs::status(finalDir() + "/bin/tool").permissions(), fs::perms(0755));
    }
  }
}

// Links are followed on disk: a bin_path through one that leaves the tree is
// refused even where no extraction made the link.
TEST(LocateExecutablesTest, ABinPathThroughALinkOutOfTheTreeIsRefused) {
  test::TempDir t;
  std::string root = t.mkdir("staged");
  t.write("staged/pkg-inside/tool", "#!/bin/sh\n", 0755);
  // The absolute link is created directly on disk, bypassing the checks that extraction applies to
  // archive entries.
  fs::create_directory_symlink("/usr/bin", root + "/pkg");
  fs::create_directory_symlink("pkg-inside", root + "/current");
  // A bundle with only the fields locateExecutables reads; pkg/env passes through the link to
  // /usr/bin.
  Bundle b{.BinPath = "pkg/env", .Binaries = {"tool"}};
  auto out = locateExecutables(root, b);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "executable \"tool\": \"pkg/env\" leads outside the installation");
  // current is a relative link to pkg-inside, which stays inside the tree. The leading ./ is
  // normalised away in the returned path.
  b.BinPath = "./current/tool";
  out = locateExecutables(root, b);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, (std::vector<std::string>{"current/tool"}));
}

}  // namespace
}  // namespace jev::adapter
