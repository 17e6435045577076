// Dotfile sources against real git repositories made by the tests, reached
// through git's url.<base>.insteadOf so that GitHub addresses clone from a
// local directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dotfiles/dotfile.h"
#include "support.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::dotfiles {
namespace {

using test::EnvGuard;
using test::readFileOrEmpty;
using test::TempDir;

// Each test gets a fresh temporary tree holding a git repository at remotes/owner/dots, with the
// data root and home beside it. The git settings below are passed through the environment, so
// every git that Apply runs sees them.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The repository keeps vimrc without a leading dot while the dotfile asks for .vimrc; the
    // first test expects home/.vimrc to get that content all the same.
    test::makeGitRepo(remote, {{".bashrc", "v1\n"}, {"vimrc", "set nu\n"}});
    logFile = std::tmpfile();
    // The log goes to a temporary file so that the tests can search what Apply wrote.
    util::standardLog().setOutput(logFile);
  }
  void TearDown() override {
    // Restored before the close, so that nothing is logged to a closed stream.
    util::standardLog().setOutput(stderr);
    std::fclose(logFile);
  }
  // Holds everything logged so far, earlier applies included, so tests look for their line with
  // find rather than comparing the whole text.
  std::string logText() { return test::contentOf(logFile); }
  Result<ApplyResult> apply(const Dotfile& df) {
    return Apply(df, ApplyOptions{.JEVRoot = root, .HomeDir = home, .Adapter = &adapter});
  }

  // Members are built in declaration order, and every path below is made from t, so t must stay
  // first.
  TempDir t;
  std::string remote = t.sub("remotes/owner/dots");
  std::string root = t.sub("root");
  std::string home = t.mkdir("home");
  adapter::LinuxAdapter adapter{root, "linux-amd64"};
  EnvGuard count{"GIT_CONFIG_COUNT", "1"};
  EnvGuard key{"GIT_CONFIG_KEY_0", "url.file://" + t.sub("remotes") + "/.insteadOf"};
  EnvGuard value{"GIT_CONFIG_VALUE_0", "https://github.com/"};
  // System config is ignored and no credential prompt is shown, so a host's own git setup cannot
  // change the results.
  EnvGuard noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
  EnvGuard noPrompt{"GIT_TERMINAL_PROMPT", "0"};
  EnvGuard host{"JEV_GITHUB_WEB_HOST", std::nullopt};
  std::FILE* logFile = nullptr;
  // The short owner/name form of a repository.
  Dotfile dots{.ID = "dots", .Files = {".bashrc", ".vimrc"}, .SourceRepo = "owner/dots"};
};

TEST_F(SourceTest, ClonesTheShortFormShallowlyAndPlacesFiles) {
  auto r = apply(dots);
  ASSERT_TRUE(r) << r.error().message();
  // A clone goes to <root>/dotfiles/<ID>.
  std::string clone = root + "/dotfiles/dots";
  EXPECT_EQ(r->ClonedTo, clone);
  EXPECT_EQ(r->Applied, (std::vector<std::string>{home + "/.bashrc", home + "/.vimrc"}));
  EXPECT_FALSE(r->Err);
  EXPECT_EQ(readFileOrEmpty(home + "/.bashrc"), "v1\n");
  EXPECT_EQ(readFileOrEmpty(home + "/.vimrc"), "set nu\n");
  EXPECT_EQ(test::git(clone, {"rev-parse", "--is-shallow-repository"}), "true\n");
  EXPECT_NE(logText().find("dotfiles: cloned https://github.com/owner/dots \xE2\x86\x92 " + clone + "\n"),
            std::string::npos)
      << logText();
}

TEST_F(SourceTest, ALaterApplyPullsAndAFailingPullKeepsTheOldClone) {
  ASSERT_TRUE(apply(dots));
  // Two new commits, so the pull has to bring more than one commit onto the shallow clone.
  test::git(remote, {"commit", "-q", "--allow-empty", "-m", "noop"});
  std::ofstream(remote + "/.bashrc") << "v2\n";
  test::git(remote, {"commit", "-q", "-am", "second"});
  auto r = apply(dots);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFileOrEmpty(home + "/.bashrc"), "v2\n");

  // With the remote gone the pull fails. Apply still succeeds, places both files from the clone it
  // has, and only logs git's exit status.
  std::filesystem::remove_all(t.sub("remotes"));
  r = apply(dots);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Applied.size(), 2u);
  EXPECT_EQ(readFileOrEmpty(home + "/.bashrc"), "v2\n");
  EXPECT_NE(logText().find("dotfiles: git pull " + root + "/dotfiles/dots: exit status 1 ("), std::string::npos)
      << logText();
}

// Offline, git is not run: a repository not cloned yet fails naming its
// address, an existing clone is used as it stands, unpulled.
TEST_F(SourceTest, OfflineRunsNoGit) {
  auto offline = [&] {
    return Apply(dots, ApplyOptions{.JEVRoot = root, .HomeDir = home, .Adapter = &adapter, .Offline = true});
  };
  // No clone exists yet, so offline mode fails and creates no directory.
  auto refused = offline();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "dotfiles: resolve source for dots: offline mode: https://github.com/owner/dots is not in the cache");
  EXPECT_FALSE(std::filesystem::exists(root + "/dotfiles/dots"));

  // Cloned online first; the remote then moves to v2, and the offline apply must still place v1.
  ASSERT_TRUE(apply(dots));
  std::ofstream(remote + "/.bashrc") << "v2\n";
  test::git(remote, {"commit", "-q", "-am", "second"});
  auto r = offline();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFileOrEmpty(home + "/.bashrc"), "v1\n") << "not pulled";
  EXPECT_NE(logText().find("dotfiles: offline mode: git is not run; using " + root + "/dotfiles/dots as it is"),
            std::string::npos)
      << logText();
}

TEST_F(SourceTest, FullAddressesCloneTooAndFailuresCarryGitsOutput) {
  // A full address also clones, into a directory named by the ID, not by the repository.
  Dotfile full{.ID = "full", .Files = {".bashrc"}, .SourceRepo = "https://github.com/owner/dots"};
  auto r = apply(full);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ClonedTo, root + "/dotfiles/full");

  Dotfile missing{.ID = "m", .SourceRepo = "owner/missing"};
  // Git's own output, including its fatal: line, is carried inside the parentheses of the message.
  auto bad = apply(missing);
  ASSERT_FALSE(bad);
  std::string want = "dotfiles: resolve source for m: git clone https://github.com/owner/missing: exit status 128 (";
  EXPECT_TRUE(bad.error().message().starts_with(want)) << bad.error().message();
  EXPECT_NE(bad.error().message().find("fatal:"), std::string::npos);
}

TEST_F(SourceTest, UnsafeIdsAreRefusedBeforeAnythingIsWritten) {
  // The three-argument constructor keeps the NUL byte, which a plain literal would end the string
  // at.
  for (std::string id : {std::string(""), std::string("  "), std::string("."), std::string(".."), std::string("a/b"),
                         std::string("../../outside"), std::string("a\0b", 3)}) {
    Dotfile df{.ID = id, .Files = {".bashrc"}, .SourceRepo = "owner/dots"};
    auto r = apply(df);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), "dotfiles: resolve source for " + id + ": invalid dotfile id " + util::goQuote(id) +
                                       ": must be a single path element");
  }
  // Neither the root nor a path that ../../outside would reach was created, so ids are checked
  // before anything is written.
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_FALSE(std::filesystem::exists(t.sub("outside")));
}

TEST_F(SourceTest, LocalDirectoriesAndNoSource) {
  std::string local = t.write("local/config/bashrc", "local\n");
  // SourceDir wins over SourceRepo. The file sits at config/bashrc and is expected to be found for
  // .bashrc.
  Dotfile df{.ID = "x", .Files = {".bashrc"}, .SourceRepo = "owner/dots", .SourceDir = t.sub("local")};
  auto r = apply(df);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ClonedTo, t.sub("local"));
  EXPECT_EQ(readFileOrEmpty(home + "/.bashrc"), "local\n");
  EXPECT_FALSE(std::filesystem::exists(root)) << "the repository is not looked at";

  df.SourceDir = t.sub("absent");
  auto bad = apply(df);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "dotfiles: resolve source for x: source dir " + t.sub("absent") + ": stat " +
                                       t.sub("absent") + ": no such file or directory");
  // The failing stat is kept as the cause, so isNotExist still recognises it through the added
  // context.
  EXPECT_TRUE(isNotExist(bad.error()));

  // No source at all: the apply succeeds, names <root>/dotfiles/<ID>, and places nothing.
  Dotfile nothing{.ID = "none", .Files = {".bashrc"}};
  auto empty = apply(nothing);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ClonedTo, root + "/dotfiles/none");
  EXPECT_TRUE(empty->Applied.empty());
}

TEST_F(SourceTest, OneFailingFileDoesNotStopTheOthers) {
  t.write("local/a", "a");
  t.write("local/b", "b");
  t.mkdir("home/blocked");
  // home/blocked is a directory, so both mappings of a onto it fail while b is still placed.
  Dotfile df{.ID = "x",
             .Mappings = {{"a", "blocked", "force"}, {"a", "blocked", "backup"}, {"b", ".b", ""}},
             .SourceDir = t.sub("local")};
  auto r = apply(df);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Applied, (std::vector<std::string>{home + "/.b"}));
  ASSERT_TRUE(r->Err);
  // Err carries a failure, and its message is expected to come from the backup mapping.
  EXPECT_TRUE(r->Err->message().starts_with("adapter: BackupFile: copyFile: open src ")) << r->Err->message();
}

// Whether process `pid` still runs (a zombie waiting for its parent does not).
bool running(int pid) {
  std::string stat = readFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces or ')', so the last ')' is used and the state
  // letter is two places after it. For "123 (sleep) S 1", close is 10 and stat[12] is 'S'. A
  // process already reaped leaves no file, which reads as not running.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A git that never ends (nor its helper, which ignores SIGTERM) is ended
// with its whole group: a clone fails, a pull is logged and the old clone
// used. It is never left to ask for a password.
TEST_F(SourceTest, AGitThatNeverEndsIsEndedWithItsGroup) {
  std::string calls = t.sub("git-calls");
  // The fake git records GIT_TERMINAL_PROMPT and its own pid, and records GIT_SSH_COMMAND. It then
  // ignores SIGTERM, starts a 60-second sleep as a helper, records the helper's pid and waits on
  // it.
  t.write("fakes/git",
          "#!/bin/sh\necho \"prompt=$GIT_TERMINAL_PROMPT $$\" >>" + calls + "\necho \"$GIT_SSH_COMMAND\" >>" +
              t.sub("ssh-commands") + "\ntrap '' TERM\nsleep 60 &\necho \"helper $!\" >>" + calls + "\nwait\n",
          0755);
  EnvGuard path{"PATH", t.sub("fakes") + ":/usr/bin:/bin"};
  // The outer environment asks for prompts and sets no ssh command, so "prompt=0" and BatchMode
  // can only come from Apply's own git run.
  EnvGuard prompt{"GIT_TERMINAL_PROMPT", "1"};
  EnvGuard sshCommand{"GIT_SSH_COMMAND", std::nullopt};
  EnvGuard ssh{"GIT_SSH", std::nullopt};
  GitTimeouts quick{.Fetch = std::chrono::milliseconds(300)};
  // The fake ignores SIGTERM, so after this short grace the process group must be ended by other
  // means.
  test::KillGraceGuard shortGrace(std::chrono::milliseconds(100));  // the fake ignores SIGTERM
  auto started = std::chrono::steady_clock::now();
  auto cloned = Apply(dots, {.JEVRoot = root, .HomeDir = home, .Adapter = &adapter, .Git = quick});
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().message(),
            "dotfiles: resolve source for dots: git clone https://github.com/owner/dots: timed out after 300ms ()");

  // A bare .git directory makes Apply treat the directory as an existing clone and pull rather
  // than clone.
  std::filesystem::create_directories(root + "/dotfiles/dots/.git");
  t.write("root/dotfiles/dots/.bashrc", "old clone\n");
  auto pulled = Apply(dots, {.JEVRoot = root, .HomeDir = home, .Adapter = &adapter, .Git = quick});
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_EQ(readFileOrEmpty(home + "/.bashrc"), "old clone\n");
  EXPECT_NE(logText().find("dotfiles: git pull " + root + "/dotfiles/dots: timed out after 300ms ()"),
            std::string::npos)
      << logText();
  // Each fake would wait 60 seconds; staying under 30 shows that neither run was waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  std::istringstream lines(readFileOrEmpty(calls));
  std::vector<int> pids;
  for (std::string word, pid; lines >> word >> pid;) {
    EXPECT_TRUE(word == "helper" || word == "prompt=0") << word;
    pids.push_back(std::stoi(pid));
  }
  // Two runs, each recording one "prompt=0" line and one "helper" line.
  ASSERT_EQ(pids.size(), 4u) << readFileOrEmpty(calls);
  EXPECT_EQ(readFileOrEmpty(t.sub("ssh-commands")), "ssh -o BatchMode=yes\nssh -o BatchMode=yes\n")
      << "ssh never asks on the terminal either";
  for (int pid : pids) {
    // Each pid gets up to 500 × 10 ms = 5 s to end, helpers included.
    for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(pid)) << pid;
  }
}

}  // namespace
}  // namespace jev::dotfiles
