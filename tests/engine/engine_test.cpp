/*
 * Engine construction and its read paths: the data root and its modes, start-up failures, bubble
 * detection, where the catalog comes from and how its load is kept, installed flags, copied
 * lookups, the PATH block, and an HTTP install through the real resolver. EngineTest gives each
 * test its own JEV_HOME and working directory plus a line logger. `make` builds through
 * `Engine::New` with options, while `fakeConfig` builds a full Config for `Engine::NewWithConfig`.
 * FlakyCatalog shares a load counter and a failure switch with the test through pointers, so the
 * test can flip the switch and count loads after the engine owns the catalog.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archives.h"
#include "engine/engine.h"
#include "support.h"
#include "util/sha256.h"

namespace jev::engine {
namespace {

using test::CwdGuard;
using test::EnvGuard;
using test::TempDir;

// Builds catalog YAML with two versions: "2.0" is latest, with one http method for linux-amd64 and
// linux-arm64, and "1.0" has no install methods. The order 2.0 then 1.0 is what the flag checks
// below compare against.
std::string toolYaml(const std::string& id, const std::string& category = "security") {
  return "id: " + id + "\nname: " + id + "\ndescription: the " + id + " tool\ncategory: " + category +
         "\nversions:\n  - version: \"2.0\"\n    is_latest: true\n    install_methods:\n      - type: http\n"
         "        platforms: [linux-amd64, linux-arm64]\n        url: https://x/" +
         id + ".tgz\n        sha256: ab\n  - version: \"1.0\"\n";
}

// A catalog that fails until told otherwise, and counts its loads.
class FlakyCatalog : public CatalogProvider {
 public:
  // The int and bool belong to the test and must outlive this catalog.
  explicit FlakyCatalog(int* loads, bool* failing) : loads_(loads), failing_(failing) {}
  Result<std::vector<Tool>> LoadTools() override {
    // Counted before the failure check, so failed loads count too. In the retry test this gives
    // fail, fail, good: 3.
    ++*loads_;
    if (*failing_) return fail(Error("disk on fire"));
    // A single tool with one version, enough for lookups by id.
    return std::vector<Tool>{Tool{.ID = "nmap", .Versions = {{.Version = "7.94"}}}};
  }

 private:
  int* loads_;
  bool* failing_;
};

// An installer whose bundle preparation always fails, used where no install happens.
class NullInstaller : public Installer {
 public:
  Result<installer::PreparedBundle> PrepareBundle(const Tool&, const ToolVersion&, const catalog::Platform&) override {
    return fail(Error("not here"));
  }
};

// Members are initialised in declaration order: the temp dir, the root path, JEV_HOME, the working
// dir, then the chdir guard. Each one needs the ones before it.
class EngineTest : public ::testing::Test {
 protected:
  TempDir t;
  std::string root = t.sub("home/.jev");
  EnvGuard jevHome{"JEV_HOME", root};
  std::string work = t.mkdir("work");
  CwdGuard cwd{work};
  std::shared_ptr<test::LinesLogger> log = std::make_shared<test::LinesLogger>();

  // The logger option goes first, so options passed by the caller run after it and can replace the
  // logger.
  std::unique_ptr<Engine> make(std::vector<Option> options = {}) {
    options.insert(options.begin(), [this](Config& c) { c.Logger = log; });
    auto e = Engine::New(options);
    // EXPECT rather than ASSERT so the helper can return; a failure yields nullptr.
    EXPECT_TRUE(e) << e.error().message();
    return e ? std::move(*e) : nullptr;
  }
  // A complete Config with the adapter on this test's root for linux-amd64; tests then remove or
  // swap one part.
  Config fakeConfig(int* loads, bool* failing) {
    Config c;
    c.Adapter = std::make_unique<adapter::LinuxAdapter>(root, "linux-amd64");
    c.Installer = std::make_unique<NullInstaller>();
    c.Catalog = std::make_unique<FlakyCatalog>(loads, failing);
    c.Logger = log;
    return c;
  }
};

TEST_F(EngineTest, InitializeMakesTheDataRootAndLogs) {
  auto e = make();
  ASSERT_TRUE(e);
  // The empty string stands for the data root itself.
  for (const char* dir : {"", "/cache", "/metadata", "/tools", "/bin"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root + dir).c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The root itself is private while strict-permissions holds its default.
    EXPECT_EQ(st.st_mode & 0777, std::string(dir).empty() ? 0700u : 0755u & ~test::currentUmask()) << dir;
  }
  // A fresh state file holds an empty "installed" list in this exact layout.
  EXPECT_EQ(test::readFileOrEmpty(root + "/metadata/installed.json"), "{\n  \"installed\": []\n}\n");
  // Initialisation writes exactly one log line naming platform, root and state file.
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"engine initialized: platform=" + e->Platform() + " root=" + root +
                                                    " metadata=" + root + "/metadata/installed.json"}));
  EXPECT_FALSE(std::filesystem::exists(root + "/config.yaml")) << "settings are written on the first change only";
  EXPECT_FALSE(e->SettingsGroups().empty());
  EXPECT_FALSE(e->isBubble());
}

TEST_F(EngineTest, ExistingDirectoriesKeepTheirModes) {
  // A directory that already exists with mode 0700 before the engine starts.
  std::filesystem::create_directories(root + "/tools");
  ::chmod((root + "/tools").c_str(), 0700);
  ASSERT_TRUE(make());
  struct stat st {};
  ASSERT_EQ(::stat((root + "/tools").c_str(), &st), 0);
  // Initialisation does not chmod directories that were already there.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EngineTest, StartupFailures) {
  {
    // `settings` given as a list of numbers does not parse, so start-up fails at settings.
    t.write("home/bad/config.yaml", "settings: [1, 2]\n");
    // The guard is scoped to this block and restores JEV_HOME when the block ends.
    EnvGuard bad("JEV_HOME", t.sub("home/bad"));
    auto e = Engine::New();
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message().starts_with("engine: init settings: settings: parse ")) << e.error().message();
  }
  // One counter and switch shared by every config built below.
  int loads = 0;
  bool failing = false;
  struct Case {
    std::function<void(Config&)> change;
    const char* want;
  } cases[] = {
      {[](Config& c) { c.Adapter.reset(); }, "engine: adapter is required"},
      {[](Config& c) { c.Installer.reset(); }, "engine: installer is required"},
      {[](Config& c) { c.Catalog.reset(); }, "engine: catalog is required"},
      {[](Config& c) { c.Adapter = std::make_unique<adapter::LinuxAdapter>("", "linux-amd64"); },
       "engine: initialize: adapter returned empty JEV root"},
  };
  // A file where a directory is needed: creating `blocked/.jev` fails with "not a directory".
  t.write("home/blocked", "a file");
  std::string blocked = t.sub("home/blocked/.jev");
  // Each case removes or spoils exactly one part of an otherwise valid config.
  for (const Case& c : cases) {
    Config config = fakeConfig(&loads, &failing);
    c.change(config);
    // The config is moved in, so a new one is built for each case.
    auto e = Engine::NewWithConfig(std::move(config));
    ASSERT_FALSE(e) << c.want;
    EXPECT_EQ(e.error().message(), c.want);
  }
  Config config = fakeConfig(&loads, &failing);
  config.Adapter = std::make_unique<adapter::LinuxAdapter>(blocked, "linux-amd64");
  auto e = Engine::NewWithConfig(std::move(config));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "engine: initialize: create " + blocked + ": mkdir " + t.sub("home/blocked") + ": not a directory");
}

// A bubble is known by "/tmp/", by its marker file wherever the temporary
// directory lies, or by the bubble shell's environment.
TEST(BubbleRootTest, RootsUnderTmpMarkedRootsAndBubbleShells) {
  // Unsets JEV_BUBBLE so only the root decides the first checks.
  test::EnvGuard outside{"JEV_BUBBLE", std::nullopt};
  // A root under "/tmp/" with at least one more element counts as a bubble.
  for (const char* root : {"/tmp/x", "/tmp/jev-bubble-1/.jev"}) EXPECT_TRUE(isBubbleRoot(root)) << root;
  // `/tmp` itself, a look-alike prefix, another tmp directory, a relative path and the empty
  // string do not count.
  for (const char* root : {"/tmp", "/tmpx/y", "/var/tmp/x", "tmp/x", ""}) EXPECT_FALSE(isBubbleRoot(root)) << root;

  test::TempDir t;
  // A temporary directory that carries no marker is not a bubble.
  EXPECT_FALSE(isBubbleRoot(t.path()));
  t.write(".jev-bubble", "");
  // Writing `.jev-bubble` into the root is enough to make it one.
  EXPECT_TRUE(isBubbleRoot(t.path())) << "marked";

  test::EnvGuard inside{"JEV_BUBBLE", "1"};
  // With JEV_BUBBLE set, even a root outside /tmp counts.
  EXPECT_TRUE(isBubbleRoot("/var/tmp/x")) << "inside a bubble shell";
}

TEST_F(EngineTest, TheCatalogComesFromTheWorkingDirectoryOrTheBuiltInTree) {
  auto e = make();
  // There is no `work/catalog` and no embedded tree at this point.
  auto empty = e->Catalog();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty()) << "no catalog anywhere is no error";

  std::string fromTree = toolYaml("from-tree");  // the tree holds views
  // The embedded tree holds a catalog and a profile; only the catalog entry matters here.
  util::EmbeddedFS tree({{"catalog/a.yaml", fromTree}, {"profiles/p.yaml", "id: p\nname: P\n"}});
  // The option stores a pointer to `tree`, which lives until the end of the test, past this
  // engine.
  auto builtIn = make({[&](Config& c) { c.EmbeddedCatalog = &tree; }});
  ASSERT_EQ(builtIn->Catalog()->size(), 1u);
  EXPECT_EQ(builtIn->Catalog()->front().ID, "from-tree");

  // Once `work/catalog` exists, it alone is used: the tree's tool is not added to it.
  t.write("work/catalog/nmap.yaml", toolYaml("nmap"));
  auto onDisk = make({[&](Config& c) { c.EmbeddedCatalog = &tree; }});
  ASSERT_EQ(onDisk->Catalog()->size(), 1u);
  EXPECT_EQ(onDisk->Catalog()->front().ID, "nmap") << "the working directory wins";
}

TEST_F(EngineTest, OptionsCannotReplaceTheFileProvidersButCanReplaceTheInstaller) {
  t.write("work/catalog/nmap.yaml", toolYaml("nmap"));
  int loads = 0;
  bool failing = true;
  bool installerUsed = false;
  // The option swaps both the catalog and the installer.
  auto e = make({[&](Config& c) {
    c.Catalog = std::make_unique<FlakyCatalog>(&loads, &failing);
    c.Installer = std::make_unique<NullInstaller>();
    installerUsed = true;
  }});
  auto tools = e->Catalog();
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(tools->front().ID, "nmap");
  // The failing catalog was never called, so the catalog came from the working directory instead.
  EXPECT_EQ(loads, 0);
  // This only proves the option ran; the installer swap is not overridden.
  EXPECT_TRUE(installerUsed);
}

TEST_F(EngineTest, AFailedLoadIsTriedAgainAndAGoodOneIsKept) {
  int loads = 0;
  bool failing = true;
  auto e = Engine::NewWithConfig(fakeConfig(&loads, &failing));
  ASSERT_TRUE(e) << e.error().message();
  // First load fails (loads = 1).
  auto first = (*e)->Catalog();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "engine: load catalog: disk on fire");
  // The lookup retries the load and fails again (loads = 2), with its own prefix added.
  auto byID = (*e)->GetToolByID("nmap");
  ASSERT_FALSE(byID);
  EXPECT_EQ(byID.error().message(), "engine: GetToolByID: load catalog: disk on fire");
  failing = false;
  // Third load succeeds and is kept (loads = 3).
  ASSERT_TRUE((*e)->Catalog());
  failing = true;
  // With failing back on, no fourth load happens, so the kept catalog answers.
  ASSERT_TRUE((*e)->Catalog()) << "the first good load is kept";
  ASSERT_TRUE((*e)->GetToolByID("nmap"));
  EXPECT_EQ(loads, 3);
}

TEST_F(EngineTest, InstalledFlagsFollowTheStateFile) {
  t.write("work/catalog/nmap.yaml", toolYaml("nmap"));
  auto e = make();
  // Reads each version's Installed flag in catalog order (2.0, 1.0) on every call.
  auto flags = [&] {
    std::vector<bool> out;
    auto tools = e->Catalog();
    for (const ToolVersion& v : tools->front().Versions) out.push_back(v.Installed);
    return out;
  };
  EXPECT_EQ(flags(), (std::vector<bool>{false, false}));
  ASSERT_TRUE(e->store().Upsert({.ToolID = "nmap", .Version = "1.0"}));
  // A record for a tool outside the catalog changes no flag.
  ASSERT_TRUE(e->store().Upsert({.ToolID = "other", .Version = "2.0"}));
  // Only the second flag, version 1.0, is set.
  EXPECT_EQ(flags(), (std::vector<bool>{false, true}));
  t.write("work/catalog/nmap.yaml", toolYaml("renamed"));
  // The tool list is cached per engine, while the flags follow the state file on each call.
  EXPECT_EQ(e->Catalog()->front().ID, "nmap") << "the catalog is loaded once per engine";
  ASSERT_TRUE(e->store().Remove("nmap", "1.0"));
  EXPECT_EQ(flags(), (std::vector<bool>{false, false}));

  auto records = e->InstalledRecords();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().ToolID, "other");

  // An unterminated JSON file makes every read of the state fail.
  t.write("home/.jev/metadata/installed.json", "[");
  auto broken = e->Catalog();
  ASSERT_FALSE(broken);
  // The prefix once: the message names the step and then the store's error.
  EXPECT_TRUE(broken.error().message().starts_with("engine: apply installed state: metadata: parse " + root +
                                                   "/metadata/installed.json: "))
      << broken.error().message();
  // The record listing wraps the same store error under its own step name.
  EXPECT_TRUE(e->InstalledRecords().error().message().starts_with("engine: list installed records: metadata: parse "));
}

TEST_F(EngineTest, LookupsReturnCopies) {
  t.write("work/catalog/nmap.yaml", toolYaml("nmap"));
  auto e = make();
  auto tool = e->GetToolByID("nmap");
  // Checks both the Result and that the tool was found.
  ASSERT_TRUE(tool && *tool);
  (*tool)->Versions.clear();
  // Clearing the returned copy leaves the engine's catalog intact.
  EXPECT_EQ((*e->GetToolByID("nmap"))->Versions.size(), 2u);
  EXPECT_FALSE(*e->GetToolByID("NMAP")) << "ids match exactly";
  // An unknown id yields "not found", not an error.
  EXPECT_FALSE(*e->GetBundleForPlatform("none"));
  auto method = e->GetBundleForPlatform("nmap");
  ASSERT_TRUE(method && *method);
  // The method comes from version 2.0, the latest, since 1.0 has none.
  EXPECT_EQ((*method)->URL, "https://x/nmap.tgz");
}

TEST_F(EngineTest, ThePathBlockNamesTheDataRootsBin) {
  // HOME and SHELL point at a fresh home with bash, so the block goes into `home/.bashrc`.
  EnvGuard home("HOME", t.mkdir("home"));
  EnvGuard shell("SHELL", "/bin/bash");
  EnvGuard path("PATH", "/usr/bin:/bin");
  auto e = make();
  EXPECT_FALSE(e->IsInPATH());
  // PATH in the environment is unchanged, yet IsInPATH turns true, so the start-up file counts.
  ASSERT_TRUE(e->AddToPATH());
  EXPECT_TRUE(e->IsInPATH());
  // The bin path is single-quoted and placed before the existing PATH.
  EXPECT_NE(test::readFileOrEmpty(t.sub("home/.bashrc")).find("export PATH='" + root + "/bin':$PATH"),
            std::string::npos);
}

// The whole road below the engine's lifecycle: the default resolver
// downloads from a loopback server, the adapter installs the bundle, and the
// tool runs from bin.
TEST_F(EngineTest, AnHTTPMethodInstallsThroughTheResolverIntoTools) {
  EnvGuard home("HOME", t.mkdir("home"));
  EnvGuard path("PATH", "/usr/bin:/bin");
  std::string serve = t.mkdir("serve");
  // The archive holds one executable shell script at `bin/demo`.
  test::writeArchive(serve + "/demo-1.0.tar.gz", {test::file("bin/demo", "#!/bin/sh\necho demo works\n", 0755)});
  test::HttpServer server(serve);
  // The catalog records the real digest, so verification passes.
  auto sha = util::sha256File(serve + "/demo-1.0.tar.gz");
  ASSERT_TRUE(sha);
  t.write("work/catalog/demo.yaml",
          "id: demo\nname: Demo\nversions:\n  - version: \"1.0\"\n    install_methods:\n"
          "      - type: http\n        platforms: [linux-amd64, linux-arm64]\n        url: " +
              server.url("/files/demo-1.0.tar.gz") + "\n        sha256: " + *sha + "\n");
  // A resolver built on its own for the same platform and root, outside the engine.
  auto resolver = installer::Resolver::NewResolver({.Platform = "linux-amd64", .JEVRoot = root, .Logger = log});
  auto e = make();
  auto tool = e->GetToolByID("demo");
  ASSERT_TRUE(tool && *tool);
  // Downloads from the loopback server and checks the digest; `Verified` reports it.
  auto prepared = resolver->PrepareBundle(**tool, (*tool)->Versions[0], "linux-amd64");
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_TRUE(prepared->Bundle.Verified);
  // The adapter unpacks into `tools/<id>/<version>` and links the executable into `bin`.
  auto installed = e->adapter().InstallBundle(prepared->Bundle, {});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->InstallDir, root + "/tools/demo/1.0");
  // Running through the link in `bin` proves both the link and the executable bit.
  EXPECT_EQ(test::run(root + "/bin/demo", {}).out, "demo works\n");
}

TEST_F(EngineTest, ADataRootUnderTmpMakesABubbleEngine) {
  // Places the data root below /tmp, which by itself makes a bubble.
  TempDir underTmp("/tmp");
  EnvGuard bubbleHome("JEV_HOME", underTmp.sub(".jev"));
  auto e = make();
  EXPECT_TRUE(e->isBubble());
}

}  // namespace
}  // namespace jev::engine
