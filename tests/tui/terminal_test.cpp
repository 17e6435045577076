// jev-tui on a terminal that curses does not know: its own message and
// status 1 rather than curses' exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"
#include "util/fs.h"
#include "util/process.h"

namespace jev::test {
namespace {

TEST(TerminalTest, AnUnknownTermIsRefusedWithJevTuisOwnMessage) {
  TempDir dir;
  int master = -1, slave = -1;
  // A pseudo-terminal gives jev-tui a terminal on stdin and stdout rather than a pipe, while
  // stderr goes to a file so its message can be read back.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  util::UniqueFd masterFd(master), slaveFd(slave);
  std::string errPath = dir.sub("err");
  util::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
  // What a failed newterm allocated, curses keeps: not this test's leak.
  std::vector<std::string> env = util::process::environWith(
      {{"TERM", "jev-no-such-terminal"}, {"JEV_BIN", jevBinary()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  // posix_spawn needs null-terminated char* arrays; argv carries only the program path.
  std::vector<char*> envp, argv{const_cast<char*>(JEV_TUI_PATH), nullptr};
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, JEV_TUI_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  // This closes the parent's copy of the slave end; the child keeps its own duplicates on fds 0
  // and 1.
  slaveFd.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A normal exit with status 1 separates jev-tui's own refusal from a crash or a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFileOrEmpty(errPath),
            "jev-tui: unknown terminal type \"jev-no-such-terminal\"; set TERM, e.g. TERM=xterm-256color\n");
}

}  // namespace
}  // namespace jev::test
