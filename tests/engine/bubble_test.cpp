// Bubble sessions: the root, the session's environment, and what BubbleStop
// agrees to delete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/engine.h"
#include "support.h"
#include "util/json.h"
#include "util/text.h"

namespace jev::engine {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

// Every location the engine reads is moved into a temporary tree: TMPDIR, JEV_HOME, HOME and the
// working directory. The bubble's expected root is <TMPDIR>/jev-bubble-<pid>.
class BubbleTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string tmp = t.mkdir("tmp");
  EnvGuard tmpdir{"TMPDIR", tmp};
  EnvGuard jevHome{"JEV_HOME", t.sub("home/.jev")};
  EnvGuard home{"HOME", t.mkdir("home")};
  EnvGuard path{"PATH", "/usr/bin:/bin"};
  EnvGuard shell{"SHELL", "/bin/zsh"};
  test::CwdGuard cwd{t.mkdir("work")};
  std::string bubble = tmp + "/jev-bubble-" + std::to_string(::getpid());
  std::unique_ptr<Engine> engine;

  // Runs after the member initializers, so Engine::New already sees the guarded environment.
  void SetUp() override {
    auto e = Engine::New();
    ASSERT_TRUE(e) << e.error().message();
    engine = std::move(*e);
  }
  static unsigned modeOf(const std::string& p) {
    // Zeroed so that a failed lstat reads as mode 0. lstat reports a link's own mode, and 07777
    // keeps the permission and special bits.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(BubbleTest, StartMakesAPrivateRootAndDescribesTheShell) {
  auto s = engine->BubbleStart();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->RootPath, bubble);
  EXPECT_EQ(modeOf(bubble), 0700u);
  EXPECT_TRUE(fs::exists(bubble + "/metadata/installed.json"));
  // Starting a bubble also sets JEV_HOME in this process's environment.
  EXPECT_EQ(util::getenvOr("JEV_HOME"), bubble);
  EXPECT_EQ(util::json::marshal(toJson(*s)),
            R"({"root_path":")" + bubble + R"(","shell":"/bin/zsh","env":{"HOME":")" + bubble +
                R"(","JEV_BUBBLE":"1",)"
                R"("JEV_HOME":")" +
                bubble + R"(","PATH":")" + bubble + R"(/bin:/usr/bin:/bin","PS1":"(jev-bubble) $ "}})");
  // A file left in the root, then a second start with an empty SHELL, which falls back to /bin/sh.
  t.write("tmp/jev-bubble-" + std::to_string(::getpid()) + "/kept", "x");
  EnvGuard noShell{"SHELL", ""};
  auto again = engine->BubbleStart();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Shell, "/bin/sh");
  EXPECT_TRUE(fs::exists(bubble + "/kept")) << "the same root, with what it holds";

  auto inside = Engine::New();
  ASSERT_TRUE(inside);
  // A new engine follows the JEV_HOME the start set, and is a bubble though its root lies under
  // TMPDIR.
  EXPECT_EQ((*inside)->GetJEVRoot(), bubble);
  EXPECT_TRUE((*inside)->isBubble()) << "marked as a bubble, though not under /tmp/";
}

// The root's name is easy to guess: whatever someone put there first (a
// link, a directory open to others, another user's directory, a file) is
// never used, and the bubble takes the next free name.
TEST_F(BubbleTest, StartTakesAnotherNameOverAPlantedOne) {
  fs::create_directory_symlink(t.mkdir("elsewhere"), bubble);
  fs::create_directory(bubble + "-1");
  fs::permissions(bubble + "-1", fs::perms(0777));
  t.write("tmp/jev-bubble-" + std::to_string(::getpid()) + "-2", "planted");
  fs::create_directory(bubble + "-3");
  // Only root can give the directory another owner; the test expects -3 to be passed over either
  // way.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((bubble + "-3").c_str(), 65534, 65534), 0);
  }

  auto s = engine->BubbleStart();
  ASSERT_TRUE(s) << s.error().message();
  // The symlink, the directory open to all, the file and -3 are passed over, in that order.
  EXPECT_EQ(s->RootPath, bubble + "-4");
  EXPECT_EQ(modeOf(bubble + "-4"), 0700u);
  EXPECT_TRUE(fs::exists(bubble + "-4/.jev-bubble"));
  EXPECT_TRUE(fs::is_empty(t.sub("elsewhere")));
  EXPECT_TRUE(fs::is_empty(bubble + "-1"));
  EXPECT_EQ(test::readFileOrEmpty(bubble + "-2"), "planted");
  EXPECT_TRUE(fs::is_empty(bubble + "-3"));
}

TEST_F(BubbleTest, StopDeletesOnlyBubbleRoots) {
  ASSERT_TRUE(engine->BubbleStart());
  std::string prefix = tmp + "/jev-bubble-";
  for (const std::string& outside :
       {t.sub("home/.jev"), std::string("/"), prefix + "1/../../home", prefix.substr(0, prefix.size() - 1)}) {
    // Each is refused: the data root, "/", a path that climbs out through "..", and the prefix
    // without its final dash.
    auto st = engine->BubbleStop(outside);
    ASSERT_FALSE(st) << outside;
    EXPECT_TRUE(st.error().message().starts_with("engine: bubble stop: refusing to remove \"")) << st.error().message();
    EXPECT_TRUE(st.error().message().ends_with("(not under " + prefix + ")")) << st.error().message();
  }
  EXPECT_TRUE(fs::exists(t.sub("home")));

  // Under the prefix, but not a directory of this user: a link.
  fs::create_directory_symlink(t.mkdir("victim"), prefix + "link");
  t.write("victim/precious", "x");
  auto link = engine->BubbleStop(prefix + "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(),
            "engine: bubble stop: refusing to remove \"" + prefix + "link\" (not a directory of this user)");
  // A trailing slash must not let the removal go through the link to its target.
  auto through = engine->BubbleStop(prefix + "link/");
  EXPECT_FALSE(through) << "a trailing slash does not follow the link";
  EXPECT_TRUE(fs::exists(t.sub("victim/precious")));
  if (::geteuid() == 0) {
    fs::create_directory(prefix + "other");
    ASSERT_EQ(::chown((prefix + "other").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(engine->BubbleStop(prefix + "other"));
    EXPECT_TRUE(fs::exists(prefix + "other"));
  }

  // Trailing slashes are accepted, and JEV_HOME is unset after the removal.
  ASSERT_TRUE(engine->BubbleStop(bubble + "//")) << "cleaned first";
  EXPECT_FALSE(fs::exists(bubble));
  EXPECT_EQ(std::getenv("JEV_HOME"), nullptr);
  setenv("JEV_HOME", "/somewhere", 1);
  // Stopping a root already gone succeeds, and still unsets JEV_HOME.
  ASSERT_TRUE(engine->BubbleStop(bubble)) << "an already deleted root";
  EXPECT_EQ(std::getenv("JEV_HOME"), nullptr);
}

}  // namespace
}  // namespace jev::engine
