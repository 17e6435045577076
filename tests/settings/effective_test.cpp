// The typed reading of the settings an engine acts on.
#include <gtest/gtest.h>

#include "settings/effective.h"
#include "support.h"

namespace jev::settings {
namespace {

// A null manager and a fresh manager with no config file must give the same defaults, so the same
// checks run on both. The second argument is the data root and the third is the home directory.
TEST(EffectiveSettingsTest, DefaultsWithoutAManagerOrAFile) {
  test::TempDir dir;
  auto m = Manager::NewManager(dir.path());
  ASSERT_TRUE(m);
  // The casts give the braced list a single element type, so a null pointer and the manager's
  // address can be listed together.
  for (const Manager* manager : {static_cast<const Manager*>(nullptr), static_cast<const Manager*>(&*m)}) {
    EffectiveSettings s = effectiveSettings(manager, "/data/root", "/home/u");
    EXPECT_FALSE(s.OfflineMode);
    EXPECT_EQ(s.Timeout, std::chrono::seconds(300));
    EXPECT_EQ(s.CacheDir, "/data/root/cache") << "the default text means the data root's own cache";
    EXPECT_EQ(s.CacheSizeLimitMiB, 1024u);
    EXPECT_TRUE(s.AutoClean);
    EXPECT_TRUE(s.StrictPermissions);
    EXPECT_TRUE(s.VerifyChecksums);
    // With nothing set, no value can be rejected, so there is no warning to give.
    EXPECT_TRUE(s.Warnings.empty());
  }
}

// Each case stores one raw text on a fresh manager and checks two things: the typed field, and
// that exactly one warning is raised when the value is refused. When a value is refused, the field
// keeps its default.
TEST(EffectiveSettingsTest, ValuesAreParsedAndBadOnesKeepTheDefaultWithAWarning) {
  struct Case {
    std::string id, value;
    std::function<bool(const EffectiveSettings&)> check;
    bool warns;
  };
  // The cases show these rules. Booleans are trimmed and case-insensitive. A timeout must be a
  // positive number of seconds that fits. A cache limit is a plain number and may be zero. A cache
  // path must be absolute after "~" expansion; a trailing slash is dropped, and "/", a path
  // resolving to "/", and the home folder itself are refused. A mirror is http or https with a
  // host, or a cleaned absolute or "~" path.
  const std::vector<Case> cases = {
      {"offline-mode", "true", [](auto& s) { return s.OfflineMode; }, false},
      {"offline-mode", " TRUE ", [](auto& s) { return s.OfflineMode; }, false},
      {"offline-mode", "yes please", [](auto& s) { return !s.OfflineMode; }, true},
      {"verify-checksums", "false", [](auto& s) { return !s.VerifyChecksums; }, false},
      {"strict-permissions", "false", [](auto& s) { return !s.StrictPermissions; }, false},
      {"auto-clean", "false", [](auto& s) { return !s.AutoClean; }, false},
      {"timeout", "1", [](auto& s) { return s.Timeout == std::chrono::seconds(1); }, false},
      {"timeout", "0", [](auto& s) { return s.Timeout == std::chrono::seconds(300); }, true},
      {"timeout", "-5", [](auto& s) { return s.Timeout == std::chrono::seconds(300); }, true},
      {"timeout", "ten", [](auto& s) { return s.Timeout == std::chrono::seconds(300); }, true},
      {"timeout", "99999999999999999999", [](auto& s) { return s.Timeout == std::chrono::seconds(300); }, true},
      {"cache-size-limit", "0", [](auto& s) { return s.CacheSizeLimitMiB == 0; }, false},
      {"cache-size-limit", "5", [](auto& s) { return s.CacheSizeLimitMiB == 5; }, false},
      {"cache-size-limit", "5MB", [](auto& s) { return s.CacheSizeLimitMiB == 1024; }, true},
      {"cache-path", "~/dl", [](auto& s) { return s.CacheDir == "/home/u/dl"; }, false},
      {"cache-path", "/var/cache/jev/", [](auto& s) { return s.CacheDir == "/var/cache/jev"; }, false},
      {"cache-path", "relative/dir", [](auto& s) { return s.CacheDir == "/data/root/cache"; }, true},
      {"cache-path", "/", [](auto& s) { return s.CacheDir == "/data/root/cache"; }, true},
      {"cache-path", "/home/..", [](auto& s) { return s.CacheDir == "/data/root/cache"; }, true},
      {"cache-path", "~", [](auto& s) { return s.CacheDir == "/data/root/cache"; }, true},
      {"cache-path", "~/", [](auto& s) { return s.CacheDir == "/data/root/cache"; }, true},
      {"cache-path", "/home/u/", [](auto& s) { return s.CacheDir == "/data/root/cache"; }, true},
      {"download-mirror", "http://teacher:8000/", [](auto& s) { return s.Mirror == "http://teacher:8000"; }, false},
      {"download-mirror", "https://m.example/jev", [](auto& s) { return s.Mirror == "https://m.example/jev"; }, false},
      {"download-mirror", "/srv/mirror/./x/", [](auto& s) { return s.Mirror == "/srv/mirror/x"; }, false},
      {"download-mirror", "~/mirror", [](auto& s) { return s.Mirror == "/home/u/mirror"; }, false},
      {"download-mirror", "mirror/here", [](auto& s) { return s.Mirror.empty(); }, true},
      {"download-mirror", "ftp://old.host", [](auto& s) { return s.Mirror.empty(); }, true},
      {"download-mirror", "http://", [](auto& s) { return s.Mirror.empty(); }, true},
      {"download-mirror", "https:///x", [](auto& s) { return s.Mirror.empty(); }, true},
  };
  // A new folder and manager for every case, so a value from an earlier case cannot leak into a
  // later one.
  for (const Case& c : cases) {
    test::TempDir dir;
    auto m = Manager::NewManager(dir.path());
    ASSERT_TRUE(m);
    // Set stores any text, so refusing a bad value happens only in effectiveSettings.
    ASSERT_TRUE(m->Set(c.id, c.value));
    EffectiveSettings s = effectiveSettings(&*m, "/data/root", "/home/u");
    EXPECT_TRUE(c.check(s)) << c.id << "=" << c.value;
    // A value that is accepted must produce no warning at all. A refused one must produce exactly
    // one.
    EXPECT_EQ(s.Warnings.size(), c.warns ? 1u : 0u) << c.id << "=" << c.value;
    if (c.warns && !s.Warnings.empty()) {
      // The warning must name the setting id, so the user can tell which value was ignored.
      EXPECT_NE(s.Warnings[0].find(c.id), std::string::npos) << s.Warnings[0];
    }
  }
}

// JEV_MIRROR stands in for the setting, so a lab can point every jev at a
// mirror without touching each user's settings; empty, it is not set.
TEST(EffectiveSettingsTest, TheMirrorVariableWinsOverTheSetting) {
  test::TempDir dir;
  auto m = Manager::NewManager(dir.path());
  ASSERT_TRUE(m);
  // The setting is stored first, so each block below shows whether the variable overrides it.
  ASSERT_TRUE(m->Set("download-mirror", "http://setting"));
  {
    test::EnvGuard env("JEV_MIRROR", "/srv/lab-mirror");
    EXPECT_EQ(effectiveSettings(&*m, "/data/root", "/home/u").Mirror, "/srv/lab-mirror");
    // A null manager still gets the variable's value, so the override does not depend on a
    // settings file.
    EXPECT_EQ(effectiveSettings(nullptr, "/data/root", "/home/u").Mirror, "/srv/lab-mirror");
  }
  {
    // An invalid variable does not fall back to the setting. Mirror becomes empty, and the warning
    // names the variable rather than the setting id.
    test::EnvGuard env("JEV_MIRROR", "not a mirror");
    EffectiveSettings s = effectiveSettings(&*m, "/data/root", "/home/u");
    EXPECT_EQ(s.Mirror, "");
    ASSERT_EQ(s.Warnings.size(), 1u);
    EXPECT_NE(s.Warnings[0].find("JEV_MIRROR"), std::string::npos) << s.Warnings[0];
  }
  test::EnvGuard empty("JEV_MIRROR", "");
  EXPECT_EQ(effectiveSettings(&*m, "/data/root", "/home/u").Mirror, "http://setting");
}

}  // namespace
}  // namespace jev::settings
