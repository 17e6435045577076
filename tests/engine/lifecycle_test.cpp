// The tool lifecycle against a loopback server serving real archives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>

#include "adapter/adapter.h"
#include "archives.h"
#include "engine/versions.h"
#include "engine_fixture.h"
#include "support.h"
#include "util/json.h"
#include "util/sha256.h"

namespace jev::engine {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

// Serves real archives from `serve` over loopback; `server` is declared after `serve` so the
// directory exists first.
class LifecycleTest : public EngineFixture {
 protected:
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve};

  void SetUp() override {
    // The YAML lists 2.0 first, as latest, then 1.0; each archive's `bin/demo` prints its own
    // version.
    std::string yaml = "id: demo\nname: Demo\nversions:\n";
    for (const char* v : {"2.0", "1.0"}) {
      std::string archive = std::string("demo-") + v + ".tar.gz";
      test::writeArchive(serve + "/" + archive,
                         {test::file("bin/demo", std::string("#!/bin/sh\necho demo ") + v + "\n", 0755)});
      yaml += std::string("  - version: \"") + v + "\"\n" + (std::string(v) == "2.0" ? "    is_latest: true\n" : "") +
              "    install_methods:\n      - type: http\n        platforms: [linux-amd64, linux-arm64]\n" +
              "        url: " + server.url("/files/" + archive) +
              "\n        sha256: " + *util::sha256File(serve + "/" + archive) + "\n";
    }
    t.write("work/catalog/demo.yaml", yaml);
    // The catalog is loaded on first use, so files written to `work/catalog` before that are still
    // seen.
    startEngine();
  }
  // Assumes "demo" is found.
  Tool demo() { return **engine->GetToolByID("demo"); }
  // Assumes the version exists in the tool.
  const ToolVersion& version(const Tool& tool, const std::string& v) {
    return *std::find_if(tool.Versions.begin(), tool.Versions.end(),
                         [&](const ToolVersion& x) { return x.Version == v; });
  }
  Result<InstallResult> install(const std::string& v) {
    Tool tool = demo();
    return engine->InstallTool(tool, version(tool, v));
  }
};

TEST_F(LifecycleTest, InstallRecordsAfterTheFilesAndRefusesASecondTime) {
  auto r = install("1.0");
  ASSERT_TRUE(r) << r.error().message();
  std::string dir = root + "/tools/demo/1.0";
  // Nested: the outer result wraps the adapter's `Result`.
  EXPECT_EQ(r->Result.InstallDir, dir);
  EXPECT_EQ(test::run(root + "/bin/demo", {}).out, "demo 1.0\n");
  auto record = engine->store().Find("demo", "1.0");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->InstallDir, dir);
  EXPECT_EQ((*record)->Symlinks, (std::vector<std::string>{root + "/bin/demo"}));
  EXPECT_TRUE((*record)->Verified);
  EXPECT_EQ((*record)->Method, "http");
  EXPECT_EQ((*record)->ToolName, "Demo");
  // InstalledAt is a UTC timestamp to the second, ending in Z.
  EXPECT_TRUE(std::regex_match((*record)->InstalledAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << (*record)->InstalledAt;
  EXPECT_TRUE(logged("installed demo@1.0 into " + dir));

  auto again = install("1.0");
  ASSERT_FALSE(again);
  EXPECT_TRUE(errorIs(again.error(), ErrAlreadyInstalled));
  EXPECT_EQ(again.error().message(), "engine: tool version already installed: demo@1.0");
  // The second install is refused before any download.
  EXPECT_EQ(server.requests().size(), 1u) << "the installer is not asked again";
}

TEST_F(LifecycleTest, StaleRecordsAreDroppedAndTheVersionInstalled) {
  // A spaces-only InstallDir is treated as empty; a missing directory is the other stale case.
  for (const std::string& dir : {std::string("  "), root + "/tools/demo/gone"}) {
    ASSERT_TRUE(engine->store().Upsert({.ToolID = "demo", .Version = "1.0", .InstallDir = dir}));
    auto r = install("1.0");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(fs::exists(root + "/tools/demo/1.0/bin/demo"));
    // Removing after each case leaves the next case with no record.
    ASSERT_TRUE(engine->RemoveTool("demo", "1.0"));
  }
  EXPECT_TRUE(logged("stale metadata detected for demo@1.0: empty install_dir, removing record"));
  EXPECT_TRUE(
      logged("stale metadata detected for demo@1.0: " + root + "/tools/demo/gone does not exist, removing record"));
}

TEST_F(LifecycleTest, RemoveDeletesTheDirectoryItsLinksAndTheRecord) {
  ASSERT_TRUE(install("1.0"));
  ASSERT_TRUE(engine->RemoveTool("demo", "1.0"));
  EXPECT_FALSE(fs::exists(root + "/tools/demo/1.0"));
  // `symlink_status` catches a dangling link as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/bin/demo")));
  EXPECT_FALSE(*engine->store().Find("demo", "1.0"));
  EXPECT_TRUE(logged("removed demo@1.0 (install dir: " + root + "/tools/demo/1.0, symlinks removed: 1)"));
  // Removing twice is accepted.
  ASSERT_TRUE(engine->RemoveTool("demo", "1.0")) << "removing what is not there is no error";
}

// The tool's folder goes with its last version, and a failed first install
// leaves none behind.
TEST_F(LifecycleTest, NoEmptyToolFolderIsLeft) {
  ASSERT_TRUE(install("1.0"));
  ASSERT_TRUE(install("2.0"));
  ASSERT_TRUE(engine->RemoveTool("demo", "1.0"));
  EXPECT_TRUE(fs::exists(root + "/tools/demo/2.0"));
  ASSERT_TRUE(engine->RemoveTool("demo", "2.0"));
  // Removing the last version also removes `tools/demo`.
  EXPECT_FALSE(fs::exists(root + "/tools/demo"));

  // An archive with no executable, so its install fails.
  test::writeArchive(serve + "/empty.tar.gz", {test::file("README", "no program here\n", 0644)});
  t.write("work/catalog/empty.yaml",
          "id: empty\nname: Empty\nversions:\n  - version: \"1.0\"\n    install_methods:\n      - type: http\n"
          "        platforms: [linux-amd64, linux-arm64]\n        url: " +
              server.url("/files/empty.tar.gz") + "\n        sha256: " + *util::sha256File(serve + "/empty.tar.gz") +
              "\n");
  // The installs above already loaded and cached the catalog, so a new engine is needed to see
  // `empty.yaml`.
  startEngine();
  Tool empty = **engine->GetToolByID("empty");
  ASSERT_FALSE(engine->InstallTool(empty, empty.Versions[0]));
  // The `tools` directory itself survives the failed install.
  EXPECT_TRUE(fs::exists(root + "/tools"));
  EXPECT_FALSE(fs::exists(root + "/tools/empty"));
}

TEST_F(LifecycleTest, LinksPointingElsewhereAreKeptAndFilesInBinStopTheRemoval) {
  ASSERT_TRUE(install("1.0"));
  ASSERT_TRUE(install("2.0"));  // the last install owns bin/demo
  ASSERT_TRUE(engine->RemoveTool("demo", "1.0"));
  // The link still points at 2.0, so removing 1.0 kept it.
  EXPECT_EQ(fs::read_symlink(root + "/bin/demo"), root + "/tools/demo/2.0/bin/demo");
  EXPECT_TRUE(logged("removed demo@1.0 (install dir: " + root + "/tools/demo/1.0, symlinks removed: 0)"));

  fs::remove(root + "/bin/demo");
  // A plain file replaces the link in `bin`.
  t.write("home/.jev/bin/demo", "the user's own file");
  Status st = engine->RemoveTool("demo", "2.0");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("engine: remove demo@2.0: remove symlink " + root + "/bin/demo: "))
      << st.error().message();
  // The install directory is deleted before the links, so it is gone even though the link step
  // failed.
  EXPECT_FALSE(fs::exists(root + "/tools/demo/2.0"));
  // The record is removed only after all links are gone.
  EXPECT_TRUE(*engine->store().Find("demo", "2.0")) << "the record remains";
  EXPECT_EQ(test::readFileOrEmpty(root + "/bin/demo"), "the user's own file");
}

// The safety rules of removal: a record cannot make jev delete what it does
// not own, and a caller cannot name a path.
TEST_F(LifecycleTest, RemovalNeverLeavesTheDataRoot) {
  std::string outside = t.write("precious/file", "keep");
  struct Case {
    std::string installDir;
  } records[] = {{t.sub("precious")}, {root}, {root + "/../precious"}};
  for (const Case& c : records) {
    ASSERT_TRUE(engine->store().Upsert({.ToolID = "evil", .Version = "1", .InstallDir = c.installDir}));
    Status st = engine->RemoveTool("evil", "1");
    ASSERT_FALSE(st) << c.installDir;
    EXPECT_NE(st.error().message().find("is outside jev root"), std::string::npos) << st.error().message();
    EXPECT_EQ(test::readFileOrEmpty(outside), "keep");
    // The state file survives each refusal.
    EXPECT_TRUE(fs::exists(root + "/metadata/installed.json"));
  }
  // Empty, blank, climbing or `..` ids and versions are refused.
  for (auto [id, ver] : {std::pair{"demo", ""}, {"demo", "  "}, {"../x", "1"}, {"demo", ".."}, {"", "1"}}) {
    Status st = engine->RemoveTool(id, ver);
    ASSERT_FALSE(st) << id << "@" << ver;
    EXPECT_NE(st.error().message().find("must be a single path element"), std::string::npos) << st.error().message();
  }
  EXPECT_TRUE(fs::exists(root + "/tools"));
}

TEST_F(LifecycleTest, UpdatesAndTheirReport) {
  ASSERT_TRUE(install("1.0"));
  // A record for a tool missing from the catalog.
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "gone", .Version = "3"}));
  auto report = engine->CheckUpdates();
  ASSERT_TRUE(report);
  // demo first, then gone.
  ASSERT_EQ(report->size(), 2u);
  EXPECT_EQ(
      util::json::marshal(toJson((*report)[0])),
      R"({"tool_id":"demo","installed_ver":"1.0","available_ver":"2.0","update_required":true,"not_in_catalog":false})");
  EXPECT_EQ(util::json::marshal(toJson((*report)[1])),
            R"({"tool_id":"gone","installed_ver":"3","update_required":false,"not_in_catalog":true})");

  auto updated = engine->UpdateTool("demo");
  ASSERT_TRUE(updated) << updated.error().message();
  // The update installs the latest version and removes the old one.
  EXPECT_EQ(updated->Result.Version, "2.0");
  EXPECT_FALSE(*engine->store().Find("demo", "1.0"));
  EXPECT_TRUE(*engine->store().Find("demo", "2.0"));
  EXPECT_EQ(test::run(root + "/bin/demo", {}).out, "demo 2.0\n");
  EXPECT_TRUE(logged("updating demo: 1.0 \xE2\x86\x92 2.0"));
  EXPECT_TRUE(logged("updated demo: 1.0 \xE2\x86\x92 2.0"));
  EXPECT_EQ(engine->UpdateTool("demo").error().message(), "engine: update demo: already at latest version 2.0");
  EXPECT_EQ(engine->UpdateTool("nope").error().message(), "engine: update nope: tool not found in catalog");
  ASSERT_TRUE(engine->RemoveTool("demo", "2.0"));
  // Once nothing is installed, update refuses.
  EXPECT_EQ(engine->UpdateTool("demo").error().message(), "engine: update demo: tool is not installed");
}

// A newer version installed than the catalog's default is "up to date" yet
// replaced by an update.
TEST_F(LifecycleTest, UpdateEdgeCases) {
  // A 3.0 version made by hand and recorded, not downloaded.
  t.write("home/.jev/tools/demo/3.0/bin/demo", "newer");
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "demo", .Version = "3.0", .InstallDir = root + "/tools/demo/3.0"}));
  auto report = engine->CheckUpdates();
  ASSERT_TRUE(report);
  // 3.0 is above the catalog's latest 2.0, so no update is required.
  EXPECT_FALSE(report->at(0).UpdateRequired);
  // UpdateTool still installs 2.0 and removes 3.0 with its directory.
  auto updated = engine->UpdateTool("demo");
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_FALSE(*engine->store().Find("demo", "3.0"));
  EXPECT_FALSE(fs::exists(root + "/tools/demo/3.0"));

  EXPECT_EQ(engine->UpdateTool("demo").error().message(), "engine: update demo: already at latest version 2.0");
}

// An update killed between installing the new version and removing the old
// leaves both recorded; the next update finishes the job without
// downloading again, whichever version comes first in store order.
TEST_F(LifecycleTest, UpdateFinishesAnInterruptedUpdate) {
  ASSERT_TRUE(install("1.0"));
  ASSERT_TRUE(install("2.0"));
  t.write("home/.jev/tools/demo/10.0/bin/demo", "hand-made");
  // By compareSemver, 10.0 is numerically above 2.0.
  ASSERT_TRUE(engine->store().Upsert({.ToolID = "demo", .Version = "10.0", .InstallDir = root + "/tools/demo/10.0"}));
  // Requests made so far; the update must add none.
  size_t downloads = server.requests().size();
  auto finished = engine->UpdateTool("demo");
  ASSERT_TRUE(finished) << finished.error().message();
  // The existing 2.0 install is returned.
  EXPECT_EQ(finished->Result.InstallDir, root + "/tools/demo/2.0");
  EXPECT_EQ(finished->Result.Version, "2.0");
  EXPECT_EQ(server.requests().size(), downloads) << "nothing is downloaded again";
  auto records = engine->InstalledRecords();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().Version, "2.0");
  EXPECT_FALSE(fs::exists(root + "/tools/demo/1.0"));
  // The newer 10.0 is removed too, leaving only the catalog's latest.
  EXPECT_FALSE(fs::exists(root + "/tools/demo/10.0"));
  EXPECT_EQ(test::run(root + "/bin/demo", {}).out, "demo 2.0\n");
  EXPECT_TRUE(logged("finishing an interrupted update: demo@2.0 is already installed"));
  EXPECT_TRUE(logged("updated demo: 1.0 \xE2\x86\x92 2.0"));
  EXPECT_EQ(engine->UpdateTool("demo").error().message(), "engine: update demo: already at latest version 2.0");
}

TEST_F(LifecycleTest, BinaryPathResolvesRelativeLinks) {
  fs::create_directories(root + "/bin");
  // A relative link, resolved against `bin`; its target does not exist.
  fs::create_symlink("../tools/x/1/bin/x", root + "/bin/x");
  // `bin/../tools/x/1/bin/x` becomes `root/tools/x/1/bin/x`.
  EXPECT_EQ(engine->BinaryPath("x"), root + "/tools/x/1/bin/x");
  auto missing = engine->BinaryPath("none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("engine: binary path for none: "));
}

// A profile with a mix of tools and dotfiles: every item gets its status,
// in order, and nothing stops the run.
TEST_F(LifecycleTest, ApplyProfileReportsEveryItem) {
  // A download whose hash does not match: it fails at once, without retries.
  t.write("work/catalog/badhash.yaml",
          "id: badhash\nname: N\nversions:\n  - version: \"1\"\n    install_methods:\n"
          "      - {type: http, platforms: [linux-amd64, linux-arm64], sha256: ab, url: " +
              server.url("/files/demo-1.0.tar.gz") + "}\n");
  // A tool with no versions.
  t.write("work/catalog/empty.yaml", "id: empty\nname: E\n");
  t.write("dots/rc", "from the profile\n");
  // The "local" dotfile maps `rc` to `home/.profilerc`.
  t.write("work/dotfiles/local.yaml",
          "id: local\nname: L\nsource_dir: " + t.sub("dots") + "\nmappings:\n  - {source: rc, target: .profilerc}\n");
  // "broken" names a source_dir that does not exist.
  t.write("work/dotfiles/broken.yaml", "id: broken\nname: B\nsource_dir: " + t.sub("nowhere") + "\n");
  // demo is in both Tools and ToolRefs.
  profiles::Profile p{.ID = "cs101",
                      .Tools = {"badhash", "missing", "demo", "empty"},
                      .ToolRefs = {{.ID = "demo", .MajorVersion = 1}},
                      .Dotfiles = {"local", "ghost", "broken"}};
  t.write("work/catalog/demo.yaml", test::readFileOrEmpty(work + "/catalog/demo.yaml") +
                                        "    major_version: 1\n");  // the last version listed is 1.0
  auto first = engine->ApplyProfile(p);
  ASSERT_TRUE(first) << first.error().message();
  // The ref's demo comes first and is not repeated from Tools; failures carry an error serialised
  // as `{}`.
  EXPECT_EQ(util::json::marshal(toJson(*first)), R"({"profile_id":"cs101","tools":[)"
                                                 R"({"tool_id":"demo","version":"1.0","success":true},)"
                                                 R"({"tool_id":"badhash","version":"1","success":false,"error":{}},)"
                                                 R"({"tool_id":"missing","version":"","success":false,"error":{}},)"
                                                 R"({"tool_id":"empty","version":"","success":false,"error":{}}],)"
                                                 R"("dotfiles":[{"dotfile_id":"local","success":true},)"
                                                 R"({"dotfile_id":"ghost","success":false,"error":{}},)"
                                                 R"({"dotfile_id":"broken","success":false,"error":{}}]})");
  EXPECT_EQ(first->Tools[2].Err->message(), "tool \"missing\" not found in catalog");
  EXPECT_EQ(first->Tools[3].Err->message(), "no version available for empty");
  EXPECT_EQ(test::readFileOrEmpty(t.sub("home/.profilerc")), "from the profile\n");
  EXPECT_TRUE(logged("profile cs101: skipping missing \xE2\x80\x94 not in catalog"));

  auto second = engine->ApplyProfile(p);
  ASSERT_TRUE(second);
  // Already-installed items are success with Skipped set.
  EXPECT_TRUE(second->Tools[0].Success && second->Tools[0].Skipped);
  EXPECT_TRUE(logged("profile cs101: demo@1.0 already installed, skipping"));
  EXPECT_EQ(first->ProfileID, "cs101");

  t.write("work/profiles/p.yaml", "id: cs101-profile\nname: P\ncourse_code: CS101\n");
  // Whitespace around the code is trimmed, and "cs101" matches "CS101".
  auto found = engine->FindProfileByCourseCode(" cs101 ");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->ID, "cs101-profile");
  // An unknown code yields "not found".
  EXPECT_FALSE(*engine->FindProfileByCourseCode("CS999"));
}

// Two processes installing different tools into one data root at once:
// the state file's lock keeps both records.
TEST_F(LifecycleTest, TwoProcessesLoseNoRecord) {
  std::string yaml = test::readFileOrEmpty(work + "/catalog/demo.yaml");
  // demo2 starts as a copy of demo's YAML.
  yaml = std::regex_replace(yaml, std::regex("id: demo"), "id: demo2");
  // demo2's archives hold bin/demo2, the executable its install links.
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (size_t at = yaml.find(from); at != std::string::npos; at = yaml.find(from, at + to.size())) {
      yaml.replace(at, from.size(), to);
    }
  };
  for (const std::string v : {"2.0", "1.0"}) {
    std::string from = serve + "/demo-" + v + ".tar.gz", to = serve + "/demo2-" + v + ".tar.gz";
    test::writeArchive(to, {test::file("bin/demo2", "#!/bin/sh\necho demo2\n", 0755)});
    // Swaps each version's digest and URL for demo2's archives.
    replaceAll(*util::sha256File(from), *util::sha256File(to));
    replaceAll("/files/demo-" + v + ".tar.gz", "/files/demo2-" + v + ".tar.gz");
  }
  t.write("work/catalog/demo2.yaml", yaml);
  std::vector<pid_t> children;
  // Each child builds its own engine from the inherited JEV_HOME and working directory.
  for (const char* id : {"demo", "demo2"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto e = Engine::New();
      // `_exit` skips the parent's exit handlers; codes 2, 3 and 4 tell which step failed.
      if (!e) ::_exit(2);
      auto tool = (*e)->GetToolByID(id);
      if (!tool || !*tool) ::_exit(3);
      ::_exit((*e)->InstallTool(**tool, (*tool)->Versions[0]) ? 0 : 4);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto records = engine->InstalledRecords();
  ASSERT_TRUE(records);
  // Both records survive concurrent writes, listed demo before demo2.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at(0).ToolID, "demo");
  EXPECT_EQ(records->at(1).ToolID, "demo2");
}

// A hand-edited or corrupt record cannot make removal delete the data
// root's own parts, another tool's files or anything outside: it is refused
// before anything is deleted, and it stays.
TEST_F(LifecycleTest, RemovalOnlyBelowTheToolsDirectoryAndOnlyLinksInBin) {
  ASSERT_TRUE(install("1.0"));
  t.write("home/.jev/cache/kept", "cache");
  t.write("home/.jev/tools/other/x/file", "another tool's");
  t.write("home/.jev/tools/evil/1/bin/evil", "evil's own");
  std::string outsideLink = t.mkdir("elsewhere") + "/evil";
  // An outside link pointing into evil's own directory.
  fs::create_symlink(root + "/tools/evil/1/bin/evil", outsideLink);  // points into the record's directory
  // The only acceptable InstallDir for evil@1 is strictly below `tools/evil`.
  const std::string mine = root + "/tools/evil/1";
  struct Case {
    std::string installDir;
    std::vector<std::string> links;
    std::string refusal;
  } cases[] = {
      {root + "/metadata", {}, "install dir \"" + root + "/metadata\" is not inside \"" + root + "/tools/evil\""},
      {root + "/tools", {}, "is not inside"},
      {root + "/bin", {}, "is not inside"},
      {root + "/cache", {}, "is not inside"},
      {root + "/tools/evil", {}, "is not inside"},
      {root + "/tools/other/x", {}, "is not inside"},
      {root, {}, "is outside jev root"},
      {root + "/tools/evil/../../../elsewhere", {}, "is outside jev root"},
      {mine, {outsideLink}, "link \"" + outsideLink + "\" is not inside \"" + root + "/bin\""},
      {mine, {root + "/bin/../metadata/installed.json"}, "is not inside"},
      {mine, {root + "/bin"}, "is not inside"},
  };
  // Each case is refused before deleting anything: the record stays, and every listed file and
  // demo's link remain.
  for (const Case& c : cases) {
    ASSERT_TRUE(
        engine->store().Upsert({.ToolID = "evil", .Version = "1", .InstallDir = c.installDir, .Symlinks = c.links}));
    Status st = engine->RemoveTool("evil", "1");
    ASSERT_FALSE(st) << c.installDir;
    EXPECT_NE(st.error().message().find(c.refusal), std::string::npos) << st.error().message();
    EXPECT_TRUE(st.error().message().ends_with(", refusing to delete")) << st.error().message();
    auto kept = engine->store().Find("evil", "1");
    ASSERT_TRUE(kept) << c.installDir << ": " << kept.error().message();
    EXPECT_TRUE(*kept) << c.installDir << ": the refused record stays";
    EXPECT_TRUE(*engine->store().Find("demo", "1.0")) << c.installDir;
    for (const std::string& f : {root + "/tools/demo/1.0/bin/demo", root + "/cache/kept", root + "/tools/other/x/file",
                                 mine + "/bin/evil", outsideLink}) {
      EXPECT_TRUE(fs::exists(f)) << c.installDir << ": " << f;
    }
    EXPECT_TRUE(fs::is_symlink(root + "/bin/demo")) << c.installDir;
  }
}

// Runs the real install, then the hook, so the hook sees the files in place before the engine
// writes the record.
class HookedAdapter : public adapter::LinuxAdapter {
 public:
  using LinuxAdapter::LinuxAdapter;
  std::function<void()> afterFiles;
  Result<adapter::InstallResult> InstallBundle(const adapter::Bundle& b, const adapter::InstallOptions& o) override {
    auto r = LinuxAdapter::InstallBundle(b, o);
    if (afterFiles) afterFiles();
    return r;
  }
};

// A restore started while an install has put its files in place but not yet
// recorded them waits for the install, then removes it: no record is ever
// left whose directory is gone.
TEST_F(LifecycleTest, RestoreNeverRunsBetweenAnInstallsFilesAndItsRecord) {
  // A raw pointer is kept because the unique_ptr is moved into the config.
  auto adapter = std::make_unique<HookedAdapter>(root, engine->Platform());
  HookedAdapter* hooked = adapter.get();
  auto installer = Engine::New({[&](Config& c) {
    c.Adapter = std::move(adapter);
    c.Logger = log;
  }});
  ASSERT_TRUE(installer);
  // The restorer uses its own logger, so `log` only shows the installer.
  auto restorer = Engine::New({[](Config& c) { c.Logger = std::make_shared<test::LinesLogger>(); }});
  ASSERT_TRUE(restorer);
  std::future<Result<RestoreResult>> restored;
  // Starts the restore on another thread and waits up to 500 ms.
  hooked->afterFiles = [&] {
    // Time enough for the restore of an empty state to finish, unless
    // something holds it back.
    restored = std::async(std::launch::async, [&] { return (*restorer)->Restore(); });
    restored.wait_for(std::chrono::milliseconds(500));
  };
  Tool tool = demo();
  auto r = (*installer)->InstallTool(tool, version(tool, "1.0"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(restored.valid());
  auto result = restored.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->RemovedTools, std::vector<std::string>{"demo@1.0"}) << "the restore came after the install";
  auto records = engine->InstalledRecords();
  ASSERT_TRUE(records);
  // No record may name a missing directory.
  for (const metadata::InstalledTool& record : *records) {
    EXPECT_TRUE(fs::is_directory(record.InstallDir)) << record.ToolID << "@" << record.Version;
  }
  EXPECT_TRUE(records->empty());
}

TEST(SemverTest, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.10.0", "1.9.9", 1},    {"1.2", "1.2.0", 0},     {"v1.2.0", "1.2.0", 1},
      {"1.2.3-rc1", "1.2.3", 1}, {"1.2.3.4", "1.2.3", 1}, {"2", "10", -1},
      {"-1.0", "0.1", -1},       {"1.0", "1.0", 0},       {"", "", 0},
      {"1..2", "1.0.2", -1},     {"", "0", -1},           {"1.", "1.0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(compareSemver(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace jev::engine
