/*
 * Checks `Error`. `wrapf` and `errorf` build messages joined by ": " and keep an `Error` argument
 * as a cause that `errorIs` can find through any depth of wrapping. Causes match by identity, not
 * by text. Errors built from errno keep the system reason, so `isNotExist` still recognises them
 * once wrapped. `joinErrors` merges a list into one error.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "util/error.h"
#include "util/fs.h"

namespace jev {
namespace {

const Error ErrSample = Error::sentinel("sample failure");

TEST(ErrorTest, WrapfAppendsCauseAndKeepsIt) {
  Error inner = wrapf(ErrSample, "adapter: InstallBundle: extract");
  Error outer = wrapf(inner, "engine: install {}@{}", "nmap", "7.94");
  EXPECT_EQ(outer.message(), "engine: install nmap@7.94: adapter: InstallBundle: extract: sample failure");
  EXPECT_TRUE(errorIs(outer, ErrSample));
  EXPECT_TRUE(errorIs(outer, inner));
  // A second sentinel with the same text is a different error, so it must not match.
  EXPECT_FALSE(errorIs(outer, Error::sentinel("sample failure"))) << "identity, not text, decides";
}

TEST(ErrorTest, ErrorfWrapsACauseInTheMiddleOfTheText) {
  Error err = errorf("engine: {}: {}@{}", ErrSample, "nmap", "7.94");
  EXPECT_EQ(err.message(), "engine: sample failure: nmap@7.94");
  EXPECT_TRUE(errorIs(err, ErrSample));
  EXPECT_FALSE(errorIs(errorf("no cause {}", 1), ErrSample));
}

TEST(ErrorTest, OsErrorsStayRecognisableThroughWrapping) {
  auto data = util::readFile("/nonexistent/jev/file");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message(), "open /nonexistent/jev/file: no such file or directory");
  Error wrapped = errorf("parse {}: {}", "x.yaml", data.error());
  EXPECT_TRUE(isNotExist(wrapped));
  // EACCES is a failure, but not a missing file, so `isNotExist` is false for it.
  EXPECT_FALSE(isNotExist(Error::fromErrno("open", "/x", EACCES)));
  EXPECT_EQ(Error::fromErrno("open", "/x", EACCES).message(), "open /x: permission denied");
  EXPECT_TRUE(isNotExist(errorf("walk: {}", ErrNotExist)));
}

TEST(ErrorTest, JoinKeepsEveryError) {
  // An empty list joins to nothing. Otherwise the messages are joined one per line, and every
  // cause stays findable.
  EXPECT_FALSE(joinErrors({}).has_value());
  std::optional<Error> joined = joinErrors({Error("first"), wrapf(ErrSample, "second")});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->message(), "first\nsecond: sample failure");
  EXPECT_TRUE(errorIs(*joined, ErrSample));
}

}  // namespace
}  // namespace jev
