// The settings an engine reads when it starts, acting on its data root and
// its installs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "archives.h"
#include "engine_fixture.h"
#include "util/sha256.h"

namespace jev::engine {
namespace {

namespace fs = std::filesystem;

// The stored value of one setting, as the engine lists it.
std::string valueOf(Engine& e, const std::string& id) {
  for (const settings::SettingsGroup& g : e.SettingsGroups()) {
    for (const settings::Setting& s : g.Settings) {
      if (s.ID == id) return s.Value;
    }
  }
  return "<none>";
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Bytes gzip cannot shrink, so that an archive's size is what the test says.
std::string noise(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class EngineSettingsTest : public EngineFixture {
 protected:
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve};

  void settings(const std::string& yaml) { t.write("home/.jev/config.yaml", "settings:\n" + yaml); }
  // A catalog of tools "t1".."tN", each an archive of `kib` KiB.
  void catalog(int n, int kib) {
    for (int i = 1; i <= n; ++i) {
      std::string id = "t" + std::to_string(i);
      std::string archive = id + ".tar.gz";
      test::writeArchive(serve + "/" + archive, {test::file("bin/" + id, "#!/bin/sh\necho " + id + "\n", 0755),
                                                 test::file("pad", noise(static_cast<size_t>(kib) * 1024), 0644)});
      t.write("work/catalog/" + id + ".yaml",
              "id: " + id + "\nname: " + id + "\nversions:\n  - version: \"1.0\"\n    install_methods:\n" +
                  "      - type: http\n        platforms: [linux-amd64, linux-arm64]\n        url: " +
                  server.url("/files/" + archive) + "\n        sha256: " + *util::sha256File(serve + "/" + archive) +
                  "\n");
    }
  }
  Result<InstallResult> install(const std::string& id) {
    auto tool = engine->GetToolByID(id);
    EXPECT_TRUE(tool && *tool);
    return engine->InstallTool(**tool, (*tool)->Versions[0]);
  }
};

TEST_F(EngineSettingsTest, StrictPermissionsMakeEvenAnExistingRootPrivate) {
  fs::create_directories(root);
  ::chmod(root.c_str(), 0755);
  startEngine();
  EXPECT_EQ(modeOf(root), 0700u);

  engine.reset();
  settings("    strict-permissions: \"false\"\n");
  ::chmod(root.c_str(), 0750);
  startEngine();
  EXPECT_EQ(modeOf(root), 0750u) << "left as it is";
  engine.reset();
  fs::remove_all(root);
  t.write("home/.jev/config.yaml", "settings:\n    strict-permissions: \"false\"\n");
  startEngine();
  EXPECT_EQ(modeOf(root), 0755u & ~test::currentUmask()) << "created as before";
}

// A setting changed through the engine acts at once, on the next install:
// no new engine is needed.
TEST_F(EngineSettingsTest, AChangedSettingActsAtOnce) {
  catalog(1, 1);
  startEngine();
  ASSERT_TRUE(engine->ToggleSetting("offline-mode"));
  EXPECT_TRUE(engine->OfflineMode());
  auto refused = install("t1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("offline mode: " + server.url("/files/t1.tar.gz") + " is not in the cache"),
            std::string::npos)
      << refused.error().message();
  EXPECT_TRUE(server.requests().empty());

  ASSERT_TRUE(engine->ToggleSetting("offline-mode"));
  EXPECT_FALSE(engine->OfflineMode());
  ASSERT_TRUE(engine->SetSetting("timeout", "7"));
  EXPECT_EQ(engine->effectiveSettings().Timeout, std::chrono::seconds(7));
  ASSERT_TRUE(install("t1"));
}

// A value the engine could not act on is refused with nothing written and
// nothing changed; the same setting given a good value is written to
// config.yaml and acted on at once.
TEST_F(EngineSettingsTest, ASettingIsCheckedBeforeItIsWritten) {
  std::string foreign = t.write("theirs/notes.txt", "mine\n");
  foreign = fs::path(foreign).parent_path().string();
  startEngine();
  std::string config = root + "/config.yaml";
  struct Case {
    std::string id, value, want;
  } cases[] = {
      {"timeout", "soon", R"(settings: timeout is "soon", not a number of seconds above 0)"},
      {"timeout", "0", R"(settings: timeout is "0", not a number of seconds above 0)"},
      {"offline-mode", "yes", R"(settings: offline-mode is "yes", not true or false)"},
      {"cache-size-limit", "-1", R"(settings: cache-size-limit is "-1", not a number of MiB (0 = unlimited))"},
      {"cache-path", "cache", R"(settings: cache-path is "cache", not an absolute path or one starting with ~/)"},
      {"cache-path", "/", R"(settings: cache-path "/" is the whole file system)"},
      {"cache-path", "~", R"(settings: cache-path "~" is the home folder itself)"},
      {"cache-path", foreign, "settings: cache-path \"" + foreign + "\" is a folder of files jev did not put there"},
      {"download-mirror", "ftp://host/x",
       R"(settings: download-mirror is "ftp://host/x", not an http(s) address or a folder path)"},
      {"no-such-setting", "1", R"(settings: unknown setting "no-such-setting")"},
  };
  for (const Case& c : cases) {
    Status st = engine->SetSetting(c.id, c.value);
    ASSERT_FALSE(st) << c.id << "=" << c.value;
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_FALSE(fs::exists(config)) << c.id << "=" << c.value;
  }
  EXPECT_EQ(valueOf(*engine, "timeout"), "300");
  EXPECT_EQ(engine->effectiveSettings().Timeout, std::chrono::seconds(300));
  EXPECT_EQ(engine->effectiveSettings().CacheDir, root + "/cache");

  ASSERT_TRUE(engine->SetSetting("timeout", "42"));
  ASSERT_TRUE(engine->SetSetting("cache-path", "~/downloads"));
  ASSERT_TRUE(engine->SetSetting("download-mirror", "http://mirror.lab/"));
  EXPECT_EQ(test::readFileOrEmpty(config),
            "settings:\n    cache-path: ~/downloads\n    download-mirror: http://mirror.lab/\n    timeout: \"42\"\n");
  EXPECT_EQ(valueOf(*engine, "timeout"), "42");
  EXPECT_EQ(engine->Effective().Timeout, std::chrono::seconds(42));
  EXPECT_EQ(engine->Effective().CacheDir, home + "/downloads");
  EXPECT_EQ(engine->Effective().Mirror, "http://mirror.lab");
  ASSERT_TRUE(engine->ResetSetting("timeout"));
  EXPECT_EQ(engine->Effective().Timeout, std::chrono::seconds(300));
  EXPECT_EQ(test::readFileOrEmpty(config).find("timeout"), std::string::npos);
}

// An installer that holds an install until the test lets it go.
class HeldInstaller : public Installer {
 public:
  std::promise<void> entered, release;
  Result<installer::PreparedBundle> PrepareBundle(const Tool&, const ToolVersion&, const catalog::Platform&) override {
    entered.set_value();
    release.get_future().wait();
    return fail(Error("let go"));
  }
};

// While an install runs, a change of the settings is refused and changes
// nothing: the install would follow neither the old nor the new settings.
TEST_F(EngineSettingsTest, SettingsDoNotChangeWhileAnInstallRuns) {
  auto held = std::make_unique<HeldInstaller>();
  HeldInstaller* installer = held.get();
  auto e = Engine::New({[&](Config& c) {
    c.Logger = log;
    c.Installer = std::move(held);
  }});
  ASSERT_TRUE(e) << e.error().message();
  engine = std::move(*e);
  std::thread running([&] { (void)engine->InstallTool({.ID = "demo", .Name = "Demo"}, {.Version = "1"}); });
  installer->entered.get_future().wait();
  auto refused = engine->ToggleSetting("offline-mode");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: settings: an install is running; change settings when it is done");
  EXPECT_EQ(valueOf(*engine, "offline-mode"), "false");
  EXPECT_FALSE(engine->OfflineMode());
  installer->release.set_value();
  running.join();
  ASSERT_TRUE(engine->ToggleSetting("offline-mode"));
  EXPECT_TRUE(engine->OfflineMode());
}

TEST_F(EngineSettingsTest, OfflineInstallsOnlyFromTheCacheWithoutARequest) {
  catalog(1, 1);
  settings("    offline-mode: \"true\"\n");
  startEngine();
  auto refused = install("t1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("offline mode: " + server.url("/files/t1.tar.gz") + " is not in the cache"),
            std::string::npos)
      << refused.error().message();
  EXPECT_TRUE(server.requests().empty());

  settings("    offline-mode: \"false\"\n");
  startEngine();
  ASSERT_TRUE(install("t1"));
  ASSERT_TRUE(engine->RemoveTool("t1", "1.0"));
  settings("    offline-mode: \"true\"\n");
  startEngine();
  auto again = install("t1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server.requests().size(), 1u) << "the second install came from the cache";
}

TEST_F(EngineSettingsTest, InstallsPruneTheCacheToItsLimitOldestFirst) {
  catalog(3, 600);
  settings("    cache-size-limit: \"1\"\n");
  startEngine();
  std::time_t when = std::time(nullptr) - 3600;
  for (const char* id : {"t1", "t2", "t3"}) {
    ASSERT_TRUE(install(id));
    // Each archive older than the next, whatever the clock's resolution.
    std::string archive = root + "/cache/" + id + "/1.0/" + id + ".tar.gz";
    timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
    ::utimensat(AT_FDCWD, archive.c_str(), times, 0);
    when += 60;
  }
  EXPECT_FALSE(fs::exists(root + "/cache/t1")) << "the oldest went when t2 came";
  EXPECT_FALSE(fs::exists(root + "/cache/t2"));
  EXPECT_TRUE(fs::exists(root + "/cache/t3/1.0/t3.tar.gz")) << "the archive just installed stays";
}

// A folder of the user's may hold files in the very shape of a download
// (<dir>/<a>/<b>/<file>): pruning removes only the archives jev downloaded,
// in a cache folder jev made as in the data root's own.
TEST_F(EngineSettingsTest, PruningRemovesOnlyWhatJevDownloaded) {
  catalog(2, 600);
  timespec old[2] = {{.tv_sec = 1000000000, .tv_nsec = 0}, {.tv_sec = 1000000000, .tv_nsec = 0}};
  std::string made = t.path() + "/made-cache";
  for (const std::string& dir : {root + "/cache", made}) {
    SCOPED_TRACE(dir);
    settings(dir == made ? "    cache-path: " + made + "\n    cache-size-limit: \"1\"\n"
                         : "    cache-size-limit: \"1\"\n");
    startEngine();
    ASSERT_EQ(engine->effectiveSettings().CacheDir, dir);
    ASSERT_TRUE(install("t1"));
    std::string lecture = dir + "/course/week1/lecture.pdf";
    fs::create_directories(dir + "/course/week1");
    t.write(lecture.substr(t.path().size() + 1), noise(3 << 20));
    std::string t1 = dir + "/t1/1.0/t1.tar.gz";
    for (const std::string& p : {lecture, t1}) ::utimensat(AT_FDCWD, p.c_str(), old, 0);
    ASSERT_TRUE(install("t2"));
    EXPECT_TRUE(fs::exists(lecture));
    EXPECT_FALSE(fs::exists(t1)) << "the older archive went to make room";
    for (const char* id : {"t1", "t2"}) ASSERT_TRUE(engine->RemoveTool(id, "1.0"));
  }
}

// A cache-path of the whole disk, of the home itself, or of a folder holding
// files jev did not put there is refused when the engine starts: the data
// root's own cache serves instead.
TEST_F(EngineSettingsTest, ACachePathOverOthersFilesIsRefused) {
  catalog(1, 1);
  std::string mine = t.mkdir("mine");
  t.write("mine/photos/2019/old.jpg", "a photo");
  std::string fresh = t.path() + "/fresh-cache";
  struct Case {
    std::string value, why;
  } cases[] = {
      {"/", "the whole file system"},
      {"~", "the home folder itself"},
      {home + "/", "the home folder itself"},
      {mine, "a folder of files jev did not put there"},
      {fresh, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    settings("    cache-path: \"" + c.value + "\"\n");
    startEngine();
    std::string want = c.why.empty() ? fresh : root + "/cache";
    ASSERT_EQ(engine->effectiveSettings().CacheDir, want);  // never install into "/"
    if (!c.why.empty()) {
      EXPECT_TRUE(logged("settings: WARNING \xE2\x80\x94 cache-path \"" + c.value + "\" is " + c.why +
                         ": using the default cache \"" + root + "/cache\""));
    }
    ASSERT_TRUE(install("t1"));
    EXPECT_TRUE(fs::exists(want + "/t1/1.0/t1.tar.gz"));
    ASSERT_TRUE(engine->RemoveTool("t1", "1.0"));
  }
  EXPECT_FALSE(fs::exists("/t1"));
  EXPECT_EQ(test::readFileOrEmpty(mine + "/photos/2019/old.jpg"), "a photo");
  startEngine();  // a folder jev made stays accepted once it holds downloads
  EXPECT_EQ(engine->effectiveSettings().CacheDir, fresh);
}

TEST_F(EngineSettingsTest, AnUnreadableTimeoutKeepsTheDefaultAndSaysSo) {
  settings("    timeout: \"soon\"\n");
  startEngine();
  EXPECT_EQ(engine->effectiveSettings().Timeout, std::chrono::seconds(300));
  EXPECT_TRUE(logged("settings: timeout is \"soon\", not a number of seconds above 0: using the default \"300\""));
}

}  // namespace
}  // namespace jev::engine
