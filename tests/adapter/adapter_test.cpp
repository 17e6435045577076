/*
 * Tests the Linux adapter's environment-driven choices and its file-system helpers. The choices
 * covered are the data root, the platform name, the shell rc file and the PATH check. The helpers
 * covered are private temp directories, stale temp clean-up, data and parent directory creation,
 * and the JSON form of install results. Each test builds a TempDir and uses EnvGuard to set or
 * unset variables for its own scope, so the adapter reads only what the test put there. The
 * adapters are built fresh after the guards are in place because HOME, SHELL, TMPDIR and JEV_HOME
 * are read from the environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "support.h"
#include "util/fs.h"
#include "util/json.h"

namespace jev::adapter {
namespace {

using test::EnvGuard;
using test::TempDir;

// A non-empty JEV_HOME is returned verbatim, not cleaned, so "rel/./jev/" stays as it is. An empty
// or unset JEV_HOME falls back to HOME plus "/.jev", and a trailing slash on HOME is not doubled
// ("/home/u/" gives "/home/u/.jev"). With neither variable set, the root is the relative ".jev".
TEST(DataRootTest, ChosenFromJevHomeThenHome) {
  struct Case {
    std::optional<std::string> jevHome, home;
    std::string want;
  } cases[] = {
      {"/data/jev", "/home/u", "/data/jev"}, {"rel/./jev/", "/home/u", "rel/./jev/"},  // used exactly as given
      {"", "/home/u", "/home/u/.jev"},       {std::nullopt, "/home/u/", "/home/u/.jev"},
      {std::nullopt, std::nullopt, ".jev"},  {"", "", ".jev"},
  };
  for (const Case& c : cases) {
    // Both guards live for one loop pass, so each case sees exactly its own pair of values, and
    // nullopt means the variable is absent rather than empty.
    EnvGuard jevHome("JEV_HOME", c.jevHome);
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(LinuxAdapter("linux-amd64").GetJEVRoot(), c.want);
    auto adapter = NewAdapter();
    ASSERT_TRUE(adapter);
    // NewAdapter must agree with direct construction for every case, so it cannot cache a root
    // from an earlier case.
    EXPECT_EQ((*adapter)->GetJEVRoot(), c.want) << "NewAdapter reads the environment on every call";
  }
}

// Only the four exact lowercase OS/arch pairs map to "os-arch". "Linux" fails, so no case folding
// is done, and the error names the rejected pair as "os/arch".
TEST(PlatformTest, KnownPairsAndTheBuildPlatform) {
  EXPECT_EQ(*detectPlatform("linux", "amd64"), "linux-amd64");
  EXPECT_EQ(*detectPlatform("linux", "arm64"), "linux-arm64");
  EXPECT_EQ(*detectPlatform("darwin", "amd64"), "darwin-amd64");
  EXPECT_EQ(*detectPlatform("darwin", "arm64"), "darwin-arm64");
  auto bad = detectPlatform("windows", "amd64");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "adapter: unsupported platform: windows/amd64");
  EXPECT_FALSE(detectPlatform("Linux", "amd64"));
  auto adapter = NewAdapter();
  ASSERT_TRUE(adapter);
#if defined(__x86_64__)
  EXPECT_EQ((*adapter)->Platform(), "linux-amd64");
#endif
}

// The rc file is chosen by the last path element of SHELL, compared exactly and case-sensitively.
// "zsh5" and "BASH" therefore fall back to .profile, as do dash, empty and unset. A bare "bash"
// without a directory still matches, and fish gets its own conf.d file rather than an rc file.
TEST(ShellRCFileTest, ByTheLastElementOfShell) {
  TempDir t;
  EnvGuard home("HOME", t.path());
  struct Case {
    std::optional<std::string> shell;
    std::string want;
  } cases[] = {
      {"/usr/bin/zsh", ".zshrc"}, {"/bin/bash", ".bashrc"},
      {"bash", ".bashrc"},        {"/usr/local/bin/fish", ".config/fish/conf.d/jev.fish"},
      {"/bin/zsh5", ".profile"},  {"/bin/BASH", ".profile"},
      {"/bin/dash", ".profile"},  {"", ".profile"},
      {std::nullopt, ".profile"},
  };
  for (const Case& c : cases) {
    EnvGuard shell("SHELL", c.shell);
    EXPECT_EQ(LinuxAdapter("linux-amd64").shellRCFile(), t.path() + "/" + c.want) << c.shell.value_or("unset");
  }
  // Without HOME there is no place for an rc file, so the result is the empty string rather than a
  // relative path.
  EnvGuard noHome("HOME", std::nullopt);
  EXPECT_EQ(LinuxAdapter("linux-amd64").shellRCFile(), "");
}

// IsInPATH is true when the directory is one of PATH's colon-separated pieces, compared as plain
// text. It is also true when the current shell's rc file holds a JEV marked block.
TEST(IsInPATHTest, ExactPathPiecesOrAMarkedBlock) {
  TempDir t;
  EnvGuard home("HOME", t.path());
  EnvGuard shell("SHELL", "/bin/bash");
  std::string bin = t.path() + "/.jev/bin";
  LinuxAdapter a("linux-amd64");
  {
    EnvGuard path("PATH", "/usr/bin:" + bin + ":/bin");
    EXPECT_TRUE(a.IsInPATH(bin));
  }
  // "bin/" differs from "bin" only by its slash and does not match. The "::" produces an empty
  // piece, which is why the empty string counts as present.
  EnvGuard path("PATH", "/usr/bin:" + bin + "/::/bin");
  EXPECT_FALSE(a.IsInPATH(bin)) << "a trailing slash is another text";
  EXPECT_TRUE(a.IsInPATH("")) << "an empty piece matches the empty text";
  t.write(".bashrc", "export X=1\n");
  EXPECT_FALSE(a.IsInPATH(bin));
  // The header names some other directory, yet the check accepts it: any header of this form
  // counts, whatever it names.
  t.write(".bashrc", "export X=1\n\n# ===== JEV (some other dir) =====\nexport PATH=/elsewhere:$PATH\n");
  EXPECT_TRUE(a.IsInPATH(bin)) << "any marked block counts";
  // With SHELL set to zsh the check reads .zshrc, which does not exist, so the block in .bashrc no
  // longer counts.
  EnvGuard zsh("SHELL", "/bin/zsh");
  EXPECT_FALSE(a.IsInPATH(bin)) << "the block is in another shell's file";
}

// Each call makes a new directory named "jev-install-<name>-" plus a unique suffix under TMPDIR.
// Two calls with the same name must differ, and the mode must be exactly 0700.
TEST(GetTempDirTest, PrivateUniqueDirectories) {
  TempDir t;
  EnvGuard tmp("TMPDIR", t.path());
  LinuxAdapter a("linux-amd64");
  auto first = a.GetTempDir("nmap");
  auto second = a.GetTempDir("nmap");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with(t.path() + "/jev-install-nmap-")) << *first;
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A name containing "/" is refused by the temp-directory pattern check before anything is
  // created. The middle of the message (the full pattern) is not pinned, only its prefix and
  // suffix.
  auto sneaky = a.GetTempDir("../../etc/x");
  ASSERT_FALSE(sneaky);
  EXPECT_TRUE(sneaky.error().message().starts_with("adapter: GetTempDir: mkdirtemp "));
  EXPECT_TRUE(sneaky.error().message().ends_with(": pattern contains path separator"));

  // With TMPDIR missing, the error quotes the pattern ending in "*" and wraps ENOENT so that
  // isNotExist still recognises it.
  EnvGuard gone("TMPDIR", t.path() + "/missing");
  auto missing = a.GetTempDir("nmap");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "adapter: GetTempDir: mkdirtemp " + t.path() + "/missing/jev-install-nmap-*: no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
}

// Sets the modification time of `path` (not following links) to `age` ago.
void age(const std::string& path, std::chrono::seconds ago) {
  // Access and modification times get the same value. AT_SYMLINK_NOFOLLOW ages a link itself
  // rather than what it points to, which the clean-up test relies on for its link entry.
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= ago.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Entries are removed only if they are older than the maximum age and their name starts with
// "jev-install-", including the bare prefix itself. This applies to directories, files and links
// alike. The link is removed without touching keep-target. At 59 minutes against a 1-hour limit,
// the young entry stays, and the other jev- prefixes are never touched.
TEST(CleanStaleTempDirsTest, RemovesOldInstallEntriesOfEveryKind) {
  using namespace std::chrono_literals;
  TempDir t;
  EnvGuard tmp("TMPDIR", t.path());
  t.write("jev-install-old-dir/inner/file", "x");
  t.write("jev-install-old-file", "x");
  t.write("jev-install-", "x");
  t.write("keep-target", "x");
  std::filesystem::create_symlink(t.sub("keep-target"), t.sub("jev-install-old-link"));
  t.write("jev-install-young/file", "x");
  t.write("jev-archive-old/file", "x");
  t.write("jev-bubble-old/file", "x");
  for (const char* name : {"jev-install-old-dir", "jev-install-old-file", "jev-install-", "jev-install-old-link",
                           "jev-archive-old", "jev-bubble-old"}) {
    age(t.sub(name), 2h);
  }
  // 59 minutes is just under the 1-hour limit passed below, so this entry must survive.
  age(t.sub("jev-install-young"), 59min);

  ASSERT_TRUE(LinuxAdapter("linux-amd64").CleanStaleTempDirs(1h));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(t.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"jev-archive-old", "jev-bubble-old", "jev-install-young", "keep-target"}));
}

// Marks `path` immutable, so that not even root can remove it; false when the
// file system or the process cannot.
bool setImmutable(const std::string& path, bool on) {
  // Reads the inode flags, sets or clears only the immutable bit, and writes them back. If either
  // ioctl fails (setting the flag normally needs CAP_LINUX_IMMUTABLE and file-system support), the
  // result is false.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// Each removal failure is kept, and the messages are joined with "\n" in directory order. Removing
// directory a fails at its locked inner file, so that file's path is the one reported.
TEST(CleanStaleTempDirsTest, JoinsEveryRemovalFailure) {
  using namespace std::chrono_literals;
  TempDir t;
  EnvGuard tmp("TMPDIR", t.path());
  std::string lockedA = t.write("jev-install-a/stuck", "x");
  std::string lockedB = t.write("jev-install-b", "x");
  t.write("jev-install-c", "x");
  // Times are set before locking, because an immutable file's times cannot be changed afterwards.
  // The directory is aged after its content is written, because writing inside it updates its own
  // time.
  age(t.sub("jev-install-a"), 2h);
  age(lockedB, 2h);
  // If only the first lock succeeded, it is undone so that TempDir can still delete the tree.
  if (!setImmutable(lockedA, true) || !setImmutable(lockedB, true)) {
    setImmutable(lockedA, false);
    GTEST_SKIP() << "no immutable files here";
  }
  age(t.sub("jev-install-c"), 2h);
  auto st = LinuxAdapter("linux-amd64").CleanStaleTempDirs(1h);
  // Unlock before any assertion, since a failing ASSERT returns early and would leave files nobody
  // can remove.
  setImmutable(lockedA, false);
  setImmutable(lockedB, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "unlinkat " + lockedA + ": operation not permitted\nunlinkat " + lockedB + ": operation not permitted");
  EXPECT_FALSE(std::filesystem::exists(t.sub("jev-install-c"))) << "a failure does not stop the clean-up";
}

// A missing temp directory is an error of the whole call, with the open error wrapped under "read
// temp dir".
TEST(CleanStaleTempDirsTest, UnreadableTempDir) {
  TempDir t;
  EnvGuard tmp("TMPDIR", t.sub("missing"));
  auto st = LinuxAdapter("linux-amd64").CleanStaleTempDirs(std::chrono::hours(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "adapter: CleanStaleTempDirs: read temp dir: open " + t.sub("missing") + ": no such file or directory");
}

// Only paths that are absent get created, with their parents. Worked mode: 0700 & ~0022 is 0700,
// so under a 022 umask the new directories are exactly 0700. An existing file or directory in the
// list is passed over and left as it is.
TEST(CreateDataDirsTest, CreatesMissingOnesOnly) {
  TempDir t;
  t.write("file", "x");
  LinuxAdapter a("linux-amd64");
  ASSERT_TRUE(a.CreateDataDirs({t.sub("new/deep"), t.sub("file"), t.path()}));
  struct stat st {};
  ASSERT_EQ(::stat(t.sub("new/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0022u);
  EXPECT_EQ(test::readFileOrEmpty(t.sub("file")), "x") << "an existing file is left alone";

  // Stat of "file/sub" fails with "not a directory" rather than absence, so the entry is skipped
  // and the call still succeeds.
  ASSERT_TRUE(a.CreateDataDirs({t.sub("file/sub")})) << "a status failure other than absence is passed over";
  // A dangling link looks absent to stat, so creation is tried, and mkdir then fails on the link's
  // own name with "file exists".
  std::filesystem::create_symlink(t.sub("nowhere"), t.sub("dangling"));
  // The first failure stops the list: "ok" before it is created, "never" after it is not.
  auto bad = a.CreateDataDirs({t.sub("ok"), t.sub("dangling/sub"), t.sub("never")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "adapter: CreateDataDirs: \"" + t.sub("dangling/sub") + "\": mkdir " + t.sub("dangling") + ": file exists");
  EXPECT_TRUE(std::filesystem::is_directory(t.sub("ok")));
  EXPECT_FALSE(std::filesystem::exists(t.sub("never")));
}

// The parent is created recursively, and a second call on an existing parent succeeds. Under a
// plain file, mkdir fails with "not a directory", and the message names that file.
TEST(EnsureParentDirTest, CreatesTheContainingDirectory) {
  TempDir t;
  ASSERT_TRUE(ensureParentDir(t.sub("a/b/file")));
  EXPECT_TRUE(std::filesystem::is_directory(t.sub("a/b")));
  ASSERT_TRUE(ensureParentDir(t.sub("a/b/file")));
  t.write("plain", "");
  auto bad = ensureParentDir(t.sub("plain/x/file"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "adapter: ensureParentDir \"" + t.sub("plain/x") + "\": mkdir " + t.sub("plain") + ": not a directory");
}

// Field order is fixed. An empty Symlinks vector is "[]", an unset DotfileResults is null, and a
// set but empty one is "[]".
TEST(RecordsJsonTest, ListsAndErrors) {
  InstallResult r{.ToolID = "nmap", .Version = "7", .InstallDir = "/d", .Symlinks = {}, .DotfileResults = {}};
  EXPECT_EQ(util::json::marshal(toJson(r)),
            R"({"ToolID":"nmap","Version":"7","InstallDir":"/d","Symlinks":[],"DotfileResults":null})");
  // A set Err is written as an empty object, so its message never reaches the JSON, while an unset
  // one is null.
  ApplyResult failed{.Spec = {"s", "t", "backup"}, .Err = Error("boom")};
  ApplyResult skipped{.Spec = {"s2", "t2", ""}, .Skipped = true};
  r.DotfileResults = std::vector<ApplyResult>{failed, skipped};
  EXPECT_EQ(util::json::marshal(toJson(r)),
            R"({"ToolID":"nmap","Version":"7","InstallDir":"/d","Symlinks":[],"DotfileResults":[)"
            R"({"Spec":{"SourcePath":"s","TargetPath":"t","MergeStrategy":"backup"},"Applied":false,"BackupPath":"",)"
            R"("Skipped":false,"Err":{}},{"Spec":{"SourcePath":"s2","TargetPath":"t2","MergeStrategy":""},)"
            R"("Applied":false,"BackupPath":"","Skipped":true,"Err":null}]})");
  r.DotfileResults = std::vector<ApplyResult>{};
  EXPECT_NE(util::json::marshal(toJson(r)).find(R"("DotfileResults":[])"), std::string::npos);
}

}  // namespace
}  // namespace jev::adapter
