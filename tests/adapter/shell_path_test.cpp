/*
 * Tests how the Linux adapter writes a PATH line into the user's shell start-up file, and how it
 * recognises a line that is already there. Each test gets a fresh temporary HOME, SHELL set to
 * bash and a FixedNow clock, so block() can rebuild the exact marker block the adapter appends.
 * Results are checked two ways: as file bytes, and by running the real shell. Bash sources .bashrc
 * and prints its first PATH entry, and fish, when installed, reads its conf.d file. The tests also
 * cover quoting of hostile directory names, appending to existing files and blocks, the pathLine
 * formatter, markerBlockContents, and the error text when HOME is unset or a parent directory
 * cannot be created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "support.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::adapter {
namespace {

using test::EnvGuard;
using test::readFileOrEmpty;
using test::TempDir;

class AddToPATHTest : public ::testing::Test {
 protected:
  TempDir home;
  // Members are initialised in declaration order, so home already exists when HOME is pointed at
  // it.
  EnvGuard homeEnv{"HOME", home.path()};
  EnvGuard shellEnv{"SHELL", "/bin/bash"};
  LinuxAdapter adapter{"linux-amd64"};
  // Pins the time the adapter reads, so the day in each block header is the one block() writes.
  util::FixedNow clock{test::localNoon(2026, 3, 4)};

  // The whole appended text is a leading newline, the header, the one given line, the end marker
  // and a trailing newline. Tests compare entire files against it, so any change to the marker
  // wording fails them.
  std::string block(const std::string& line) {
    return "\n# ===== JEV Configuration (Added 2026-03-04) =====\n" + line + "\n# ===== End JEV Configuration =====\n";
  }
  // The first PATH entry after a login-less shell reads the start-up file.
  std::string firstPathEntryInBash() {
    // ${PATH%%:*} drops the longest suffix that starts at a colon, which leaves only the first
    // entry. printf '%s' adds no newline, so the output equals the path byte for byte.
    test::RunResult r = test::run("/bin/bash", {"-c", ". \"$HOME/.bashrc\"; printf '%s' \"${PATH%%:*}\""});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
};

TEST_F(AddToPATHTest, CreatesTheBashBlockOnceAndBashUsesIt) {
  std::string bin = home.path() + "/.jev/bin";
  ASSERT_TRUE(adapter.AddToPATH(bin));
  std::string rc = home.path() + "/.bashrc";
  // The directory is single-quoted while $PATH stays outside the quotes, so the shell still
  // expands it.
  EXPECT_EQ(readFileOrEmpty(rc), block("export PATH='" + bin + "':$PATH"));
  struct stat st {};
  ASSERT_EQ(::stat(rc.c_str(), &st), 0);
  // Only the permission bits are compared: a newly created .bashrc must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Proves that the written line, once sourced, puts the directory first, rather than only that
  // the text matches.
  EXPECT_EQ(firstPathEntryInBash(), bin);
  EXPECT_TRUE(adapter.IsInPATH(bin));

  // A PATH block already present stops any further append, even for a different directory.
  ASSERT_TRUE(adapter.AddToPATH("/somewhere/else"));
  EXPECT_EQ(readFileOrEmpty(rc), block("export PATH='" + bin + "':$PATH")) << "a second call appends nothing";
}

TEST_F(AddToPATHTest, QuotesAndBlanksInTheDataRootStayHarmless) {
  // The path holds a single quote, double quotes, spaces and a command substitution. If the
  // quoting broke, sourcing the file would run the substitution and create the file checked below.
  std::string bin = home.path() + "/it's a \"root\" $(touch pwned)/bin";
  ASSERT_TRUE(adapter.AddToPATH(bin));
  EXPECT_EQ(firstPathEntryInBash(), bin);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/pwned"));
}

TEST_F(AddToPATHTest, AppendsOnANewLineAndRespectsExistingBlocks) {
  // The file is written with no trailing newline. The block's own leading newline is what puts the
  // header on a line of its own, as the expected string shows.
  home.write(".bashrc", "alias ll='ls -l'");
  ASSERT_TRUE(adapter.AddToPATH("/opt/jev/bin"));
  EXPECT_EQ(readFileOrEmpty(home.sub(".bashrc")), "alias ll='ls -l'" + block("export PATH='/opt/jev/bin':$PATH"));

  // A block with the same markers that holds no PATH line.
  std::string appended = "x=1\n" + block("alias g=git");
  home.write(".bashrc", appended);
  // IsInPATH judges a block by its contents, not by the markers alone.
  EXPECT_FALSE(adapter.IsInPATH("/opt/jev/bin")) << "a dotfile's block is not the PATH block";
  ASSERT_TRUE(adapter.AddToPATH("/opt/jev/bin"));
  // The new block is appended after the existing one, which is left untouched.
  EXPECT_EQ(readFileOrEmpty(home.sub(".bashrc")), appended + block("export PATH='/opt/jev/bin':$PATH"));
  EXPECT_TRUE(adapter.IsInPATH("/opt/jev/bin"));
  EXPECT_EQ(firstPathEntryInBash(), "/opt/jev/bin");
}

// A block starts at any line that begins like the header, whatever follows it ("JEV x" is enough).
// Its content runs up to the end marker or the end of the text, without the final newline. An end
// marker with no header yields nothing, and a block with no end marker still counts.
TEST(MarkerBlockTest, ContentsOfEveryBlock) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"plain\n# ===== End JEV Configuration =====\n", {}},
      {"\n# ===== JEV Configuration (Added 2026-01-02) =====\na\nb\n# ===== End JEV Configuration =====\n", {"a\nb"}},
      {"# ===== JEV x\n\n# ===== End JEV Configuration =====\n# ===== JEV y\none\n", {"", "one"}},
      {"# ===== JEV x\nexport PATH='/b':$PATH", {"export PATH='/b':$PATH"}},
  };
  for (const Case& c : cases) EXPECT_EQ(markerBlockContents(c.text), c.want) << c.text;
}

TEST_F(AddToPATHTest, FishGetsItsOwnFileAndSyntax) {
  // This inner guard overrides the fixture's SHELL for this test only.
  EnvGuard fish("SHELL", "/usr/bin/fish");
  std::string bin = home.path() + "/data root's/bin";
  ASSERT_TRUE(adapter.AddToPATH(bin));
  std::string rc = home.sub(".config/fish/conf.d/jev.fish");
  // Fish quoting escapes a quote inside single quotes with a backslash, and uses no colon join
  // because fish's PATH is a list.
  EXPECT_EQ(readFileOrEmpty(rc), block("set -x PATH '" + home.path() + "/data root\\'s/bin' $PATH"));
  auto fishBin = util::process::lookPath("fish");
  // The file check above runs everywhere; only the live check needs fish itself.
  if (!fishBin) GTEST_SKIP() << "fish is not installed";
  // XDG_CONFIG_HOME is cleared so that fish looks under $HOME/.config, where the file was written.
  // $PATH[1] is the first element of the list.
  test::RunResult r = test::run(*fishBin, {"-c", "printf '%s' $PATH[1]"}, {{"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, bin);
}

TEST_F(AddToPATHTest, PlainPathsGiveTheUsualLines) {
  // pathLine chooses the syntax from the start-up file's name: the .fish files get set -x, and
  // .bashrc and .profile get export.
  EXPECT_EQ(pathLine("/h/.bashrc", "/h/.jev/bin"), "export PATH='/h/.jev/bin':$PATH");
  EXPECT_EQ(pathLine("/h/.config/fish/conf.d/jev.fish", "/h/.jev/bin"), "set -x PATH '/h/.jev/bin' $PATH");
  // POSIX quoting closes the quote, writes an escaped quote and reopens it, so /a'b becomes
  // '/a'\''b'.
  EXPECT_EQ(pathLine("/h/.profile", "/a'b"), "export PATH='/a'\\''b':$PATH");
  // Fish escapes both the backslash and the quote: the input /a\'b becomes '/a\\\'b'.
  EXPECT_EQ(pathLine("/h/jev.fish", "/a\\'b"), "set -x PATH '/a\\\\\\'b' $PATH");
}

TEST_F(AddToPATHTest, Failures) {
  {
    // With HOME unset, the start-up file path comes out empty, and the message shows the empty
    // name twice.
    EnvGuard noHome("HOME", std::nullopt);
    auto st = adapter.AddToPATH("/x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "adapter: AddToPATH: open \"\": open : no such file or directory");
  }
  // A bare shell name without a directory still selects fish.
  EnvGuard fish("SHELL", "fish");
  // Making .config a regular file makes the creation of conf.d fail. The helper's own message is
  // then nested inside AddToPATH's.
  home.write(".config", "a file, not a directory");
  auto st = adapter.AddToPATH("/x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: AddToPATH: ensure parent dir: adapter: ensureParentDir \"" + home.path() +
                                      "/.config/fish/conf.d\": mkdir " + home.path() + "/.config: not a directory");
}

}  // namespace
}  // namespace jev::adapter
