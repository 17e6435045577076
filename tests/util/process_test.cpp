#include <gtest/gtest.h>

#include "support.h"
#include "util/process.h"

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
