/*
 * Tests the shared standard log. captured sends the log's output to a temporary file for the
 * length of a callback and returns what was written. TearDown puts stderr back and clears the
 * warnings sink, because standardLog() is the same object in every test. The cases cover the local
 * date-time stamp, the newline added to each line, escaping of control characters, dropping text
 * when there is no output, the quiet mode that passes only warnings and errors, and lines that
 * stay whole when four threads write at once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "support.h"
#include "util/log.h"

namespace jev::util {
namespace {

// Restores the standard log's sink after each test.
class StandardLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    standardLog().setOutput(stderr);
    standardLog().setWarnings(nullptr);
  }
  std::string captured(const std::function<void()>& body) {
    // Output goes back to stderr before f is read, so nothing else is written to the file while it
    // is read and closed.
    std::FILE* f = std::tmpfile();
    standardLog().setOutput(f);
    body();
    standardLog().setOutput(stderr);
    std::string text = test::contentOf(f);
    std::fclose(f);
    return text;
  }
};

TEST_F(StandardLogTest, StampsEveryLineWithLocalDateAndTime) {
  std::string text = captured([] {
    // A newline is added only when the text lacks one, so "already ends\n" still gives exactly one
    // line.
    logf(standardLog(), "installed {}@{} into {}", "nmap", "7.94", "/x");
    standardLog().Printf("already ends\n");
  });
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} installed nmap@7\.94 into /x\n)"
                  R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} already ends\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(StandardLogTest, ControlCharactersFromOutsideAreEscaped) {
  std::string text =
      captured([] { logf(standardLog(), "http: downloading {}", "http://h/\x1b]0;owned\x07\x1b[2J\xE2\x80\xAEx"); });
  // Control characters in an argument are written out as escape text, never as the raw bytes, so
  // they cannot act on a terminal.
  EXPECT_NE(text.find(R"(http: downloading http://h/\x1b]0;owned\x07\x1b[2J\u202ex)"
                      "\n"),
            std::string::npos)
      << text;
}

// With a null output, Printf drops the text without failing, and output() reports null.
TEST_F(StandardLogTest, DiscardsWithoutSink) {
  standardLog().setOutput(nullptr);
  standardLog().Printf("dropped");
  EXPECT_EQ(standardLog().output(), nullptr);
}

// Quiet, the log passes on only what its writer calls a warning or an error:
// a child's line is information whatever it says.
TEST_F(StandardLogTest, QuietShowsOnlyWarningsAndErrors) {
  // With the normal output switched off, only the warnings sink receives anything. The Printf and
  // logf lines that contain "WARNING" stay out, while warnf and an Error-severity Log go in, each
  // stamped.
  std::FILE* f = std::tmpfile();
  standardLog().setOutput(nullptr);
  standardLog().setWarnings(f);
  standardLog().Printf("WARNING: Running pip as root");
  logf(standardLog(), "pip: {}", "WARNING: Running pip as root");
  warnf(standardLog(), "http: WARNING \xE2\x80\x94 no SHA-256 hash configured, skipping verification");
  warnf(standardLog(), "settings: timeout is {}", "\"soon\"");
  standardLog().Log(Severity::Error, "failed");
  std::string text = test::contentOf(f);
  std::fclose(f);
  std::regex lines(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: WARNING \xE2\x80\x94 no SHA-256 hash configured, )"
                   R"(skipping verification\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} settings: timeout is "soon"\n)"
                   R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failed\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(StandardLogTest, LinesFromSeveralThreadsStayWhole) {
  std::string text = captured([] {
    std::vector<std::thread> threads;
    // Four threads write 200 lines each, 800 in all. Each line carries 100 x's, so interleaving
    // would leave some line failing to match.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) logf(standardLog(), "thread {} line {} {}", t, i, std::string(100, 'x'));
      });
    }
    for (auto& th : threads) th.join();
  });
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d line \d+ x{100})");
  size_t count = 0;
  size_t start = 0;
  // The text is walked line by line; a final line without a newline fails the ASSERT.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 800u);
}

}  // namespace
}  // namespace jev::util
