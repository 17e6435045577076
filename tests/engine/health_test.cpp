// Restore and the health report on a real data root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/health.h"
#include "engine_fixture.h"
#include "lock_holder.h"
#include "support.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::engine {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

// Fixture for restore and Doctor; the engine starts before each test.
class HealthTest : public EngineFixture {
 protected:
  void SetUp() override { startEngine(); }
  // A record of an installed version whose files are really there.
  void installed(const std::string& id, const std::string& version) {
    // Creates `tools/<id>/<version>/bin` and an executable named after the tool inside it.
    std::string dir = t.mkdir("home/.jev/tools/" + id + "/" + version + "/bin");
    t.write("home/.jev/tools/" + id + "/" + version + "/bin/" + id, "#!/bin/sh\n", 0755);
    fs::create_symlink(dir + "/" + id, root + "/bin/" + id);
    // The record's InstallDir is the version directory: `root/tools/nmap/7.94` for nmap 7.94.
    ASSERT_TRUE(engine->store().Upsert(
        {.ToolID = id, .Version = version, .InstallDir = util::path::Dir(dir), .Symlinks = {root + "/bin/" + id}}));
  }
  // Serialises a result the way the front end sees it.
  std::string json(const auto& record) { return util::json::marshal(toJson(record)); }
};

TEST_F(HealthTest, RestoreWithNothingInstalledRecreatesToolsAndBin) {
  // A file in `tools` that no record owns.
  t.write("home/.jev/tools/stray/file", "x");
  auto r = engine->Restore();
  ASSERT_TRUE(r) << r.error().message();
  // With nothing installed there are no removed_tools and no errors keys, only the two recreated
  // directories.
  EXPECT_EQ(json(*r), R"({"removed_dirs":[")" + root + R"(/tools",")" + root + R"(/bin"]})");
  EXPECT_TRUE(fs::is_empty(root + "/tools"));
  EXPECT_TRUE(fs::is_empty(root + "/bin"));
  EXPECT_EQ(log->lines().back(), "restore complete: 0 tools removed, 0 errors");
}

TEST_F(HealthTest, RestoreRemovesEveryToolAndKeepsWhatItMayNotTouch) {
  installed("nmap", "7.94");
  installed("jq", "1.7");
  std::string outside = t.mkdir("outside/tool");
  // A record whose directory lies outside the data root.
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "evil", .Version = "1", .InstallDir = outside}));
  // A link in `bin` that no record owns.
  fs::create_symlink("/usr/bin/env", root + "/bin/foreign");
  // Restore must leave the cache and root-level files alone.
  t.write("home/.jev/cache/nmap/7.94/nmap.tgz", "cached");
  t.write("home/.jev/settings.yaml", "x: 1\n");

  auto r = engine->Restore();
  ASSERT_TRUE(r) << r.error().message();
  // Entries read `id@version`; jq comes before nmap although nmap was recorded first.
  EXPECT_EQ(r->RemovedTools, (std::vector<std::string>{"jq@1.7", "nmap@7.94"}));
  ASSERT_EQ(r->Errors.size(), 1u);
  EXPECT_TRUE(r->Errors[0].message().starts_with("remove evil@1: ")) << r->Errors[0].message();
  EXPECT_EQ(json(*r), R"({"removed_tools":["jq@1.7","nmap@7.94"],"removed_dirs":[")" + root + R"(/tools",")" + root +
                          R"(/bin"],"errors":[{}]})");
  EXPECT_TRUE(fs::exists(outside)) << "a directory outside the data root is never removed";
  auto left = engine->InstalledRecords();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  // Only the refused record is left in the state.
  EXPECT_EQ((*left)[0].ToolID, "evil") << "the refused record stays";
  EXPECT_TRUE(fs::is_empty(root + "/bin")) << "links no record owned are gone too";
  EXPECT_TRUE(fs::is_empty(root + "/tools"));
  EXPECT_EQ(test::readFileOrEmpty(root + "/cache/nmap/7.94/nmap.tgz"), "cached");
  EXPECT_EQ(test::readFileOrEmpty(root + "/settings.yaml"), "x: 1\n");
}

// Records naming the state file's directory or the cache are refused, so
// restore keeps the state file with them, and the cache.
TEST_F(HealthTest, RestoreNeverDeletesTheDataRootsOwnParts) {
  installed("nmap", "7.94");
  t.write("home/.jev/cache/nmap.tgz", "cached");
  // Records whose InstallDir is the state file's directory and the cache.
  for (const char* part : {"metadata", "cache"}) {
    ASSERT_TRUE(engine->store().Upsert({.ToolID = part, .Version = "1", .InstallDir = root + "/" + part}));
  }
  auto r = engine->Restore();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->RemovedTools, std::vector<std::string>{"nmap@7.94"});
  ASSERT_EQ(r->Errors.size(), 2u);
  // The cache record's error comes first; the message wraps the engine's own removal error.
  EXPECT_TRUE(r->Errors[0].message().starts_with("remove cache@1: engine: remove cache@1: install dir "))
      << r->Errors[0].message();
  auto left = engine->InstalledRecords();
  ASSERT_TRUE(left) << left.error().message();
  // Both refused records remain, and so does the state file that lists them.
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ(test::readFileOrEmpty(root + "/cache/nmap.tgz"), "cached");
  EXPECT_TRUE(fs::is_empty(root + "/tools"));
}

TEST_F(HealthTest, DoctorReport) {
  // `bin` is on PATH and SHELL is sh, so `~/.profile` is the start-up file.
  EnvGuard onPath{"PATH", root + "/bin:/usr/bin:/bin"};
  EnvGuard shell{"SHELL", "/bin/sh"};
  t.write("home/.profile", "PATH=" + root + "/bin:$PATH\n");
  DoctorReport healthy = engine->Doctor();
  // A healthy report has four checks in fixed order: PATH, metadata, cache, git.
  EXPECT_EQ(json(healthy),
            R"({"platform":")" + engine->Platform() + R"(","in_path":true,"jev_root":")" + root +
                R"(","checks":[{"name":"PATH","ok":true,"severity":"info","message":"~/.jev/bin is in PATH"},)"
                R"j({"name":"metadata","ok":true,"severity":"info","message":"metadata OK (0 tool(s) installed)"},)j"
                R"({"name":"cache","ok":true,"severity":"info","message":")" +
                root + R"j(/cache (0 B)"},{"name":"git","ok":true,"severity":"info","message":"git is available"}]})j");

  installed("nmap", "7.94");
  // One record whose directory is missing and one with an empty InstallDir.
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "gone", .Version = "1", .InstallDir = root + "/tools/gone/1"}));
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "blank", .Version = "1", .InstallDir = ""}));
  t.write("home/.jev/cache/a", std::string(1024, 'a'));
  t.write("home/.jev/cache/sub/b", std::string(500, 'b'));
  // Cache size: 1024 + 500 + 12 = 1536 bytes, shown as "1.5 KB".
  fs::create_symlink("abcdefghijkl", root + "/cache/link");  // counts as its own 12 bytes
  // An empty PATH directory: no git, and `bin` is not on PATH.
  EnvGuard noGit{"PATH", t.mkdir("empty-path")};
  DoctorReport sick = engine->Doctor();
  EXPECT_FALSE(sick.InPATH);
  ASSERT_EQ(sick.Checks.size(), 4u);
  EXPECT_EQ(json(sick.Checks[0]),
            R"({"name":"PATH","ok":false,"severity":"warn","message":"~/.jev/bin is NOT in PATH — run 'jev )"
            R"(install \u003ctool\u003e' to add it automatically"})");
  // Only one record is orphaned: the empty InstallDir is not counted, nmap's directory exists, and
  // "gone" is missing.
  EXPECT_EQ(sick.Checks[1].Message, "metadata has 1 orphaned record(s) \xE2\x80\x94 install dirs missing");
  EXPECT_EQ(sick.Checks[1].Severity, "warn");
  EXPECT_EQ(sick.Checks[2].Message, root + "/cache (1.5 KB)");
  EXPECT_EQ(sick.Checks[3].Severity, "warn");
  EXPECT_EQ(sick.Checks[3].Message, "git not found in PATH (required for dotfiles)");

  t.write("home/.jev/metadata/installed.json", "{");
  // An unreadable state file raises the metadata check to "error".
  EXPECT_EQ(engine->Doctor().Checks[1].Severity, "error");
}

// What bin holds is checked live: each broken entry is one "bin" warning
// after the four fixed checks, and the start-up file is checked while bin
// is on PATH.
TEST_F(HealthTest, DoctorChecksWhatIsLive) {
  EnvGuard onPath{"PATH", root + "/bin:/usr/bin:/bin"};
  // With bash as the shell, `.bashrc` is the start-up file checked.
  EnvGuard shell{"SHELL", "/bin/bash"};
  installed("nmap", "7.94");
  // nmap's program now runs a path that does not exist.
  t.write("home/.jev/tools/nmap/7.94/bin/nmap", "#!/bin/sh\nexec /usr/bin/jev-no-such-nmap \"$@\"\n", 0755);
  installed("jq", "1.7");
  // A link no record owns, pointing at a working program, adds no warning.
  fs::create_symlink("/usr/bin/env", root + "/bin/env");  // a link no record owns, to a real program
  DoctorReport report = engine->Doctor();
  // Four fixed checks, then the shell warning, then one bin warning for nmap.
  ASSERT_EQ(report.Checks.size(), 6u);
  EXPECT_EQ(json(report.Checks[4]),
            R"({"name":"shell","ok":false,"severity":"warn","message":")" + home +
                R"(/.bashrc does not put ~/.jev/bin on PATH, so a new shell will not find the tools — add this line )"
                R"(to it: export PATH=')" +
                root + R"(/bin':$PATH"})");
  EXPECT_EQ(json(report.Checks[5]),
            R"({"name":"bin","ok":false,"severity":"warn","message":")" + root +
                R"(/bin/nmap runs /usr/bin/jev-no-such-nmap, which does not exist — run 'jev remove nmap@7.94' and )"
                R"(then 'jev install nmap@7.94'"})");

  // `bin` is off PATH, but `.bashrc` now holds the JEV block.
  EnvGuard away{"PATH", "/usr/bin:/bin"};
  t.write("home/.bashrc", "\n# ===== JEV Configuration (Added 2026-01-01) =====\nexport PATH='" + root +
                              "/bin':$PATH\n# ===== End JEV Configuration =====\n");
  // The link in `bin` now dangles.
  fs::remove(root + "/tools/nmap/7.94/bin/nmap");
  report = engine->Doctor();
  EXPECT_TRUE(report.InPATH) << "in_path still counts the start-up block";
  EXPECT_EQ(report.Checks[0].Message, "~/.jev/bin is not on the PATH jev runs with, but " + home +
                                          "/.bashrc adds it: a new shell will find the tools \xE2\x80\x94 in a shell "
                                          "opened before, run 'source " +
                                          home + "/.bashrc'");
  // The shell warning is gone, leaving four fixed checks plus the dangling link.
  ASSERT_EQ(report.Checks.size(), 5u);
  EXPECT_EQ(report.Checks[4].Message,
            root + "/bin/nmap points to " + root +
                "/tools/nmap/7.94/bin/nmap, which does not exist \xE2\x80\x94 run 'jev remove "
                "nmap@7.94' and then 'jev install nmap@7.94'");
}

TEST_F(HealthTest, StaleTemporaryFilesAreNamedThenSweptByTheNextWrite) {
  // Sets a file's mtime two hours back and returns its path for chaining.
  auto aged = [](const std::string& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    return p;
  };
  // Each holder keeps a lock on its file, marking it as in use.
  std::vector<std::unique_ptr<test::LockHolder>> holders;
  // Each directory gets one old unlocked file, one old locked file, and one new file.
  for (const std::string dir : {"home/.jev/cache/nmap/7.94", "home/.jev/metadata"}) {
    aged(t.write(dir + "/x.tmp-Stale1", "killed"));
    holders.push_back(std::make_unique<test::LockHolder>(aged(t.write(dir + "/x.tmp-Held01", "live"))));
    t.write(dir + "/x.tmp-Fresh1", "just begun");
  }
  // An old temporary file inside a tool's own directory is not reported.
  aged(t.write("home/.jev/tools/nmap/7.94/share/y.tmp-Tools1", "the tool's own"));

  DoctorReport report = engine->Doctor();
  // Four fixed checks plus one warning for each old unlocked file.
  ASSERT_EQ(report.Checks.size(), 6u);
  EXPECT_EQ(json(report.Checks[4]), R"({"name":"temp","ok":false,"severity":"warn","message":"stale temporary file: )" +
                                        root + R"(/cache/nmap/7.94/x.tmp-Stale1"})");
  EXPECT_EQ(report.Checks[5].Message, "stale temporary file: " + root + "/metadata/x.tmp-Stale1");

  // A state write sweeps old unlocked temporary files from the metadata directory only.
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "jq", .Version = "1.7", .InstallDir = ""}));
  EXPECT_FALSE(fs::exists(root + "/metadata/x.tmp-Stale1")) << "the state write swept its directory";
  EXPECT_TRUE(fs::exists(root + "/metadata/x.tmp-Held01"));
  EXPECT_TRUE(fs::exists(root + "/metadata/x.tmp-Fresh1"));
  // The cache's stale file stays until something sweeps it.
  EXPECT_EQ(staleTemporaryFiles(root), (std::vector<std::string>{root + "/cache/nmap/7.94/x.tmp-Stale1"}));
}

TEST(FormatBytesTest, Units) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {{1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {5 * 1048576, "5.0 MB"}};
  for (const Case& c : cases) EXPECT_EQ(util::formatBytes(c.n), c.want);
  // A missing directory counts as 0 bytes, not an error.
  EXPECT_EQ(util::dirSize("/nonexistent/dir"), 0);
}

}  // namespace
}  // namespace jev::engine
