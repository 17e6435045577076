#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::util::process {
namespace {

TEST(ProcessTest, CapturesOutputsStatusAndFeedsInput) {
  auto out = runCaptured({.argv = {"/bin/sh", "-c", "cat; echo oops >&2; exit 3"}, .stdinData = "hello\n"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->out, "hello\n");
  EXPECT_EQ(out->err, "oops\n");
  EXPECT_FALSE(out->status.success());
  EXPECT_EQ(out->status.code, 3);
}

TEST(ProcessTest, LargeOutputsOnBothStreamsDoNotDeadlock) {
  std::string input(1 << 20, 'i');
  auto out = runCaptured({.argv = {"/bin/sh", "-c", "head -c 2000000 /dev/zero >&2; cat"}, .stdinData = input});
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
        auto out = runCaptured({.argv = {"/bin/sh", "-c", script}, .stdinData = input});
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
  auto out = runCaptured(
      {.argv = {"/bin/sh", "-c", "pwd; echo $JEV_X"}, .env = environWith({{"JEV_X", "set"}}), .cwd = t.path()});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, t.path() + "\nset\n");
  out = runCaptured({.argv = {"/bin/sh", "-c", "kill -TERM $$"}});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.signaled);
}

TEST(ProcessTest, MissingProgramIsAnError) {
  auto out = runCaptured({.argv = {"/nonexistent/prog"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "fork/exec /nonexistent/prog: no such file or directory");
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
