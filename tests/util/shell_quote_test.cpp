/*
 * Checks the shell quoting helpers against a real /bin/sh, expecting fixed quoted forms and that
 * sh reads each form back as the original input.
 */
#include "util/shell_quote.h"

#include <gtest/gtest.h>

#include <chrono>

#include "util/process.h"

namespace jev::util {
namespace {

using namespace std::chrono_literals;

// What sh makes of `word` as the argument of printf.
std::string throughSh(const std::string& word) {
  // printf %s adds no newline, so the output is exactly the word as sh expands it; a failed run
  // yields the error text in parentheses instead.
  auto out = process::runCaptured({.argv = {"/bin/sh", "-c", "printf %s " + word}, .timeout = 30s});
  return out ? out->out : "(" + out.error().message() + ")";
}

TEST(ShellQuoteTest, WordsStayBareOnlyWhenShTakesThemLiterally) {
  struct Case {
    std::string in, quoted, word;
  } cases[] = {
      {"/usr/bin/nmap", "'/usr/bin/nmap'", "/usr/bin/nmap"},
      {"demo_1@x%y+z=w:v,u.t-s", "'demo_1@x%y+z=w:v,u.t-s'", "demo_1@x%y+z=w:v,u.t-s"},
      {"", "''", "''"},
      {"my tools", "'my tools'", "'my tools'"},
      {"it's", "'it'\\''s'", "'it'\\''s'"},
      {"$(touch pwned)", "'$(touch pwned)'", "'$(touch pwned)'"},
      {"a*b;c`d`\\e\"f", "'a*b;c`d`\\e\"f'", "'a*b;c`d`\\e\"f'"},
      {"~x", "'~x'", "'~x'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'", "'caf\xC3\xA9'"},
  };
  // shQuote quotes every case here, while shWord quotes only what sh would otherwise change.
  for (const Case& c : cases) {
    EXPECT_EQ(shQuote(c.in), c.quoted) << c.in;
    EXPECT_EQ(shWord(c.in), c.word) << c.in;
    EXPECT_EQ(throughSh(shWord(c.in)), c.in) << c.word;
    EXPECT_EQ(throughSh(shQuote(c.in)), c.in) << c.quoted;
  }
}

}  // namespace
}  // namespace jev::util
