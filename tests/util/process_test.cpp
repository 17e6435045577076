#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "support.h"
#include "util/process.h"
#include "util/process_internal.h"
#include "util/text.h"

namespace jev::util::process {
namespace {

// Long enough for any child here that is meant to end by itself.
constexpr auto kLong = std::chrono::minutes(2);

// Whether process `pid` still runs (a zombie waiting for its parent does not).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits a while for `pid` to be gone; whether it went.
bool goneSoon(int pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !running(pid);
}

TEST(ProcessTest, CapturesOutputsStatusAndFeedsInput) {
  auto out =
      runCaptured({.argv = {"/bin/sh", "-c", "cat; echo oops >&2; exit 3"}, .stdinData = "hello\n", .timeout = kLong});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->out, "hello\n");
  EXPECT_EQ(out->err, "oops\n");
  EXPECT_FALSE(out->status.success());
  EXPECT_EQ(out->status.code, 3);
}

TEST(ProcessTest, LargeOutputsOnBothStreamsDoNotDeadlock) {
  std::string input(1 << 20, 'i');
  auto out = runCaptured(
      {.argv = {"/bin/sh", "-c", "head -c 2000000 /dev/zero >&2; cat"}, .stdinData = input, .timeout = kLong});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out.size(), input.size());
  EXPECT_EQ(out->err.size(), 2000000u);
}

// Children that stop reading early while others are still being fed: the
// writes fail with EPIPE and nothing kills the process, however the runs
// overlap.
TEST(ProcessTest, OverlappingRunsSurviveChildrenThatStopReading) {
  std::string input(8 << 20, 'i');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&input, t] {
      for (int i = 0; i < 5; ++i) {
        // Half the children read one byte and leave, half read everything.
        const char* script = (t + i) % 2 == 0 ? "head -c 1 >/dev/null" : "wc -c";
        auto out = runCaptured({.argv = {"/bin/sh", "-c", script}, .stdinData = input, .timeout = kLong});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(out->status.success());
        if ((t + i) % 2 == 1) {
          EXPECT_EQ(trimSpace(out->out), std::to_string(input.size()));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
}

TEST(ProcessTest, EnvironmentWorkingDirectoryAndSignals) {
  test::TempDir t;
  auto out = runCaptured({.argv = {"/bin/sh", "-c", "pwd; echo $JEV_X"},
                          .env = environWith({{"JEV_X", "set"}}),
                          .cwd = t.path(),
                          .timeout = kLong});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, t.path() + "\nset\n");
  out = runCaptured({.argv = {"/bin/sh", "-c", "kill -TERM $$"}, .timeout = kLong});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.signaled);
}

TEST(ProcessTest, MissingProgramIsAnError) {
  auto out = runCaptured({.argv = {"/nonexistent/prog"}, .timeout = kLong});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "cannot start /nonexistent/prog: no such file or directory");
}

// A child that never ends, and helpers of its group that ignore SIGTERM or
// hold its output open: both runners end at the time-out, with the whole
// group gone. A helper that left the group cannot hold the run up either.
TEST(ProcessTest, ATimeOutEndsTheWholeGroup) {
  // The helper that ignores SIGTERM is killed a tenth of a second later.
  test::KillGraceGuard shortGrace(std::chrono::milliseconds(100));
  const std::string hang = "trap '' TERM; sleep 60 & echo $!; sleep 60";
  const std::string escape = "setsid sleep 60 & echo $!; exit 0";
  for (const std::string& script : {hang, escape}) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(script + (streamed ? " (streamed)" : " (captured)"));
      auto started = std::chrono::steady_clock::now();
      std::string out;
      bool timedOut = false;
      if (streamed) {
        auto r = runStreamed({.argv = {"/bin/sh", "-c", script},
                              .timeout = std::chrono::milliseconds(300),
                              .onLine = [&](std::string_view line) { out += std::string(line) + "\n"; }});
        ASSERT_TRUE(r) << r.error().message();
        timedOut = r->timedOut;
      } else {
        auto r = runCaptured({.argv = {"/bin/sh", "-c", script}, .timeout = std::chrono::milliseconds(300)});
        ASSERT_TRUE(r) << r.error().message();
        out = r->out;
        timedOut = r->timedOut;
      }
      EXPECT_TRUE(timedOut);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
      int helper = std::stoi(out);
      if (script == hang) {
        EXPECT_TRUE(goneSoon(helper)) << "helper " << helper << " still runs";
      } else {
        ::kill(helper, SIGKILL);
      }
    }
  }
}

// Waits a while for the file at `path` to hold a line; its text.
std::string awaitLine(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.ends_with('\n')) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// Every running child's group is ended, whichever thread runs it: SIGTERM
// first, SIGKILL after the grace for those that ignore it; no child starts
// after that.
TEST(ProcessTest, EndChildrenEndsEveryRunningGroupAndStartsNoMore) {
  test::TempDir t;
  std::string stubborn = t.sub("stubborn"), polite = t.sub("polite");
  std::optional<Result<Output>> captured;
  std::optional<Result<StreamedResult>> streamed;
  std::thread a([&] {
    captured = runCaptured(
        {.argv = {"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo $! >" + stubborn + "; wait"}, .timeout = kLong});
  });
  std::thread b([&] {
    streamed = runStreamed({.argv = {"/bin/sh", "-c", "echo $$ >" + polite + "; sleep 60"}, .timeout = kLong});
  });
  std::string helper = awaitLine(stubborn);
  ASSERT_FALSE(awaitLine(polite).empty());
  endChildren(std::chrono::milliseconds(200));
  a.join();
  b.join();
  ASSERT_TRUE(*captured) << (*captured).error().message();
  EXPECT_EQ(describe((**captured).status), "signal: killed");
  EXPECT_FALSE((**captured).timedOut);
  ASSERT_TRUE(*streamed) << (*streamed).error().message();
  EXPECT_EQ(describe((**streamed).status), "signal: terminated");
  EXPECT_TRUE(goneSoon(std::stoi(helper))) << "the group's other member is ended too";

  auto refused = runCaptured({.argv = {"/bin/true"}, .timeout = kLong});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot start /bin/true: jev is shutting down");
  detail::reopenChildren();
  auto again = runCaptured({.argv = {"/bin/true"}, .timeout = kLong});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->status.success());
}

// A failing child's reason is the end of what it wrote to standard error,
// one terminal-safe line.
TEST(ProcessTest, TheLastLinesOfStandardErrorGiveTheReason) {
  auto r = runStreamed({.argv = {"/bin/sh", "-c",
                                 "for i in 1 2 3 4 5 6; do echo \"err $i\" >&2; echo out; done; echo >&2; "
                                 "printf 'bad \\033[31mred\\n' >&2; exit 1"},
                        .timeout = kLong});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->errTail, (std::vector<std::string>{"err 3", "err 4", "err 5", "err 6", "bad \x1b[31mred"}));
  EXPECT_EQ(reasonFromLines(r->errTail), "err 3; err 4; err 5; err 6; bad \\x1b[31mred");
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"", ""},
      {"\n  \n", ""},
      {"one\n", "one"},
      {"  padded  \r\n\nnext", "padded; next"},
      {"1\n2\n3\n4\n5\n6\n7\n", "3; 4; 5; 6; 7"},
      {"tab\there \x9b", "tab\\x09here \\x9b"},
  };
  for (const Case& c : cases) EXPECT_EQ(reasonFromText(c.text), c.reason) << c.text;
}

// A child whose end cannot be collected (SIGCHLD ignored: the system reaps
// it) is an error, never exit status 0; signals arriving all the time
// interrupt nothing.
TEST(ProcessTest, WaitsSurviveSignalsAndAFailedWaitIsAnError) {
  struct sigaction tick {
  }, oldAlarm{};
  tick.sa_handler = [](int) {};  // no SA_RESTART: every call is interrupted
  ::sigaction(SIGALRM, &tick, &oldAlarm);
  itimerval every{{0, 1000}, {0, 1000}}, off{};
  ::setitimer(ITIMER_REAL, &every, nullptr);
  auto captured = runCaptured({.argv = {"/bin/sh", "-c", "sleep 0.3; echo done; exit 4"}, .timeout = kLong});
  std::vector<std::string> lines;
  auto streamed = runStreamed({.argv = {"/bin/sh", "-c", "sleep 0.3; echo done; exit 5"},
                               .timeout = kLong,
                               .onLine = [&](std::string_view line) { lines.emplace_back(line); }});
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &oldAlarm, nullptr);
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_EQ(captured->out, "done\n");
  EXPECT_EQ(captured->status.code, 4);
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(lines, std::vector<std::string>{"done"});
  EXPECT_EQ(streamed->status.code, 5);

  struct sigaction reap {
  }, oldChild{};
  reap.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &reap, &oldChild);
  auto lostCaptured = runCaptured({.argv = {"/bin/sh", "-c", "exit 0"}, .timeout = kLong});
  auto lostStreamed = runStreamed({.argv = {"/bin/sh", "-c", "exit 0"}, .timeout = kLong});
  ::sigaction(SIGCHLD, &oldChild, nullptr);
  ASSERT_FALSE(lostCaptured);
  EXPECT_EQ(lostCaptured.error().message(), "wait: no child processes");
  ASSERT_FALSE(lostStreamed);
  EXPECT_EQ(lostStreamed.error().message(), "wait: no child processes");
}

// One line read from `fd`, without its line end; empty at the end.
std::string lineFrom(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A long-lived child is talked to over its pipes, found on PATH by name,
// and ends when its input closes; its group is no longer signalled then.
TEST(ProcessTest, APipedChildTalksOverItsStreams) {
  auto child = PipedChild::start({"sh", "-c", "read l; echo \"got $l\"; echo oops >&2; read l; exit 4"});
  ASSERT_TRUE(child) << child.error().message();
  PipedChild& c = **child;
  ASSERT_TRUE(writeAll(c.input(), "hello\n", "input"));
  EXPECT_EQ(lineFrom(c.output()), "got hello");
  EXPECT_EQ(lineFrom(c.errors()), "oops");
  c.closeInput();
  EXPECT_EQ(c.input(), -1);
  auto status = c.wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(describe(*status), "exit status 4");
  EXPECT_EQ(describe(*c.wait()), "exit status 4") << "a second wait gives the same status";
  EXPECT_FALSE(c.signalGroup(SIGTERM));
  EXPECT_EQ(lineFrom(c.output()), "");

  auto missing = PipedChild::start({"/nonexistent/prog"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot start /nonexistent/prog: no such file or directory");
  auto unknown = PipedChild::start({"jev-no-such-program"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "cannot start jev-no-such-program: not found on PATH");
}

// Letting go of a child that still runs ends its whole group, helpers that
// ignore SIGTERM included.
TEST(ProcessTest, APipedChildLetGoEndsItsGroup) {
  auto child = PipedChild::start({"/bin/sh", "-c", "(trap '' TERM; sleep 60) & echo $!; wait"});
  ASSERT_TRUE(child) << child.error().message();
  int helper = std::stoi(lineFrom((*child)->output()));
  ASSERT_TRUE(running(helper));
  child->reset();
  EXPECT_TRUE(goneSoon(helper)) << "helper " << helper << " still runs";
}

// While it runs the child is listed with the others: `endChildren` ends it,
// and no piped child starts after that.
TEST(ProcessTest, APipedChildIsEndedWithTheOtherChildren) {
  auto child = PipedChild::start({"/bin/cat"});
  ASSERT_TRUE(child) << child.error().message();
  endChildren(std::chrono::milliseconds(200));
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(describe(*status), "signal: terminated");
  auto refused = PipedChild::start({"/bin/cat"});
  detail::reopenChildren();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot start /bin/cat: jev is shutting down");
}

TEST(ProcessTest, LookPathSkipsRelativeEntriesAndNonExecutables) {
  test::TempDir t;
  t.write("bin/tool", "#!/bin/sh\n", 0755);
  t.write("bin/plain", "", 0644);
  test::EnvGuard path("PATH", "relative:" + t.sub("nothing") + ":" + t.sub("bin"));
  EXPECT_EQ(lookPath("tool"), t.sub("bin/tool"));
  EXPECT_FALSE(lookPath("plain"));
  EXPECT_FALSE(lookPath("absent"));
  EXPECT_FALSE(executablePath().empty());
}

}  // namespace
}  // namespace jev::util::process
