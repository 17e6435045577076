/*
 * Checks the settings manager, which keeps a fixed list of grouped settings with defaults and
 * saves to config.yaml under its root only the values that differ from their defaults. Each test
 * builds managers through make() on a fresh temporary root. It changes values with Set, Toggle or
 * Reset, then checks the in-memory value through Get and the exact text saved. It often reloads
 * with a second manager to confirm that the text round-trips. Reading tolerates extra keys and
 * unquoted scalars. A malformed document, a directory or a FIFO in place of the file makes
 * creation fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "settings/manager.h"
#include "support.h"

namespace jev::settings {
namespace {

using test::readFileOrEmpty;
using test::TempDir;

class ManagerTest : public ::testing::Test {
 protected:
  // Each call reads the file as it is now, so calling it again after a change checks what was
  // saved rather than what is in memory.
  Manager make() {
    auto m = Manager::NewManager(root);
    EXPECT_TRUE(m) << m.error().message();
    return std::move(*m);
  }
  std::string file() { return readFileOrEmpty(root + "/config.yaml"); }

  TempDir dir;
  // The root folder is not created here. NewManager works without it, and the first save creates
  // it.
  std::string root = dir.sub("root");
};

TEST_F(ManagerTest, DefaultsAndNoFileUntilAChange) {
  Manager m = make();
  std::vector<std::string> ids;
  for (const SettingsGroup& g : m.Groups()) {
    for (const Setting& s : g.Settings) {
      EXPECT_EQ(s.Value, s.Default) << s.ID;
      ids.push_back(s.ID);
    }
  }
  // Ids come out in display order across the groups: nine ids, with the dotfiles import first.
  EXPECT_EQ(ids, (std::vector<std::string>{"dotfiles-import-repo", "cache-path", "cache-size-limit", "auto-clean",
                                           "verify-checksums", "strict-permissions", "timeout", "offline-mode",
                                           "download-mirror"}));
  EXPECT_EQ(m.Get("download-mirror")->Default, "");
  EXPECT_EQ(m.Groups()[1].Name, "Cache & Storage");
  // Loading defaults writes nothing.
  EXPECT_FALSE(std::filesystem::exists(root + "/config.yaml"));
  EXPECT_EQ(m.Get("timeout")->Default, "300");
  // Ids are case-sensitive, so a differently cased id is not found and Get returns null.
  EXPECT_EQ(m.Get("Timeout"), nullptr);
}

TEST_F(ManagerTest, ToggleWritesOnlyChangedValues) {
  Manager m = make();
  ASSERT_TRUE(m.Toggle("offline-mode"));
  // The value is quoted so that YAML reads it back as text rather than as a boolean.
  EXPECT_EQ(file(), "settings:\n    offline-mode: \"true\"\n");
  ASSERT_TRUE(m.Toggle("offline-mode"));
  // Going back to the default removes the key. The file is rewritten as an empty mapping rather
  // than deleted.
  EXPECT_EQ(file(), "settings: {}\n");
  ASSERT_TRUE(m.Toggle("timeout"));
  // Toggling a setting that is not a boolean succeeds but leaves its value unchanged.
  EXPECT_EQ(m.Get("timeout")->Value, "300");
}

TEST_F(ManagerTest, SetAcceptsAnyTextAndQuotesWhatWouldMisread) {
  Manager m = make();
  ASSERT_TRUE(m.Set("timeout", "soon"));
  ASSERT_TRUE(m.Set("cache-size-limit", "2048"));
  ASSERT_TRUE(m.Set("cache-path", "/data/jev cache"));
  ASSERT_TRUE(m.Set("verify-checksums", "no"));
  ASSERT_TRUE(m.Set("strict-permissions", ""));
  ASSERT_TRUE(m.Set("dotfiles-import-repo", "user/dots"));
  EXPECT_EQ(m.Get("dotfiles-import-repo")->Value, "user/dots");
  // Keys are saved in sorted order, not group order. "2048", "no" and "" are quoted because
  // written plain they would read as a number, a boolean and null. "soon" and a path containing a
  // space stay plain.
  EXPECT_EQ(file(),
            "settings:\n"
            "    cache-path: /data/jev cache\n"
            "    cache-size-limit: \"2048\"\n"
            "    strict-permissions: \"\"\n"
            "    timeout: soon\n"
            "    verify-checksums: \"no\"\n");
  Manager again = make();
  EXPECT_EQ(again.Get("timeout")->Value, "soon");
  EXPECT_EQ(again.Get("cache-size-limit")->Value, "2048");
  EXPECT_EQ(again.Get("cache-path")->Value, "/data/jev cache");
  EXPECT_EQ(again.Get("verify-checksums")->Value, "no");
  EXPECT_EQ(again.Get("strict-permissions")->Value, "");
  EXPECT_EQ(again.Get("dotfiles-import-repo")->Value, "") << "actions are never saved";
}

TEST_F(ManagerTest, ValuesThatNeedQuotingRoundTrip) {
  Manager m = make();
  // Written plain, each value would read back as another type, a comment, a list item or a
  // mapping, or would lose its whitespace. Every Set is therefore followed by a reload that must
  // return the exact text.
  const char* tricky[] = {"true", "null", "~",      "0x1F",   "1.5",     "- item",      "a: b",       "#hash",
                          "x #y", "'q'",  "\"dq\"", "  lead", "trail  ", "multi\nline", "2024-01-15", "ü∂"};
  for (const char* v : tricky) {
    ASSERT_TRUE(m.Set("cache-path", v));
    EXPECT_EQ(make().Get("cache-path")->Value, v) << file();
  }
}

// Text that is not UTF-8 used to leave the YAML writer half-initialised and
// corrupt every later save; it is written with U+FFFD in its place, as JSON
// output does, and the manager goes on working.
TEST_F(ManagerTest, InvalidUTF8IsReplacedAndLaterSavesWork) {
  Manager m = make();
  ASSERT_TRUE(m.Set("timeout", "\xff"));
  ASSERT_TRUE(m.Set("cache-path", "a\xc3(b\xe2\x82"));
  // A lone 0xFF byte becomes a single U+FFFD, which is the bytes EF BF BD.
  EXPECT_EQ(make().Get("timeout")->Value, "\xEF\xBF\xBD");
  // C3 starts a two-byte sequence, but "(" cannot continue it, so C3 alone is replaced. The
  // trailing E2 82 is a cut-off sequence, and each of its two bytes is replaced separately.
  EXPECT_EQ(make().Get("cache-path")->Value, "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD") << file();
  // Three more saves after the invalid text must each succeed, and the last value is the one read
  // back.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.Set("timeout", std::to_string(i)));
  EXPECT_EQ(make().Get("timeout")->Value, "2");
}

// Reset saves even when the value already equals the default, so the first call creates the file
// with an empty mapping.
TEST_F(ManagerTest, ResetRewritesEvenAtTheDefault) {
  Manager m = make();
  ASSERT_TRUE(m.Reset("auto-clean"));
  EXPECT_EQ(file(), "settings: {}\n");
  ASSERT_TRUE(m.Set("auto-clean", "false"));
  ASSERT_TRUE(m.Reset("auto-clean"));
  EXPECT_EQ(m.Get("auto-clean")->Value, "true");
  EXPECT_EQ(file(), "settings: {}\n");
}

// Top-level keys other than settings, and unknown ids, are read without error. Unquoted scalars
// such as no, 60 and true come back as their text.
TEST_F(ManagerTest, LenientReading) {
  dir.write("root/config.yaml",
            "other: 1\nsettings:\n  auto-clean: no\n  timeout: 60\n  unknown-id: x\n  offline-mode: true\n");
  Manager m = make();
  EXPECT_EQ(m.Get("auto-clean")->Value, "no");
  EXPECT_EQ(m.Get("timeout")->Value, "60");
  EXPECT_EQ(m.Get("offline-mode")->Value, "true");
  ASSERT_TRUE(m.Toggle("auto-clean"));
  EXPECT_EQ(m.Get("auto-clean")->Value, "true");
  // A save rewrites the whole file from the known non-default values only. The other key and the
  // unknown id disappear, auto-clean is dropped because Toggle moved it from "no" to the default
  // "true", and 60 and true gain quotes.
  EXPECT_EQ(file(), "settings:\n    offline-mode: \"true\"\n    timeout: \"60\"\n");
}

TEST_F(ManagerTest, UnknownIds) {
  Manager m = make();
  // The unary plus turns each captureless lambda into a function pointer, so the three lambdas
  // share one list element type.
  for (auto op : {+[](Manager& x) { return x.Set("Timeout", "1"); }, +[](Manager& x) { return x.Toggle("Timeout"); },
                  +[](Manager& x) { return x.Reset("Timeout"); }}) {
    auto st = op(m);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "settings: unknown setting \"Timeout\"");
  }
  // A failed call with an unknown id never creates the file.
  EXPECT_FALSE(std::filesystem::exists(root + "/config.yaml"));
}

TEST_F(ManagerTest, BadFiles) {
  std::string path = root + "/config.yaml";
  dir.write("root/config.yaml", "settings: [1, 2]\n");
  auto m = Manager::NewManager(root);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(),
            "settings: parse " + path +
                ": yaml: invalid document:\n  line 1: expected a mapping of setting ids to values, found a list");
  dir.write("root/config.yaml", "settings: {a: [\n");
  m = Manager::NewManager(root);
  ASSERT_FALSE(m);
  // An unclosed flow mapping is a syntax error; only the start of the message is fixed.
  EXPECT_TRUE(m.error().message().starts_with("settings: parse " + path + ": yaml: line ")) << m.error().message();

  std::filesystem::remove(path);
  dir.mkdir("root/config.yaml");
  m = Manager::NewManager(root);
  ASSERT_FALSE(m);
  // The path is named twice because the read error is wrapped in the manager's own read context.
  EXPECT_EQ(m.error().message(), "settings: read " + path + ": read " + path + ": is a directory");
}

TEST_F(ManagerTest, SaveFailureKeepsTheChangeInMemory) {
  Manager m = make();
  // A regular file now sits where the root folder belongs, so creating the config folder fails on
  // save.
  dir.write("root", "a file where the directory should be");
  auto st = m.Set("timeout", "5");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("settings: create config dir: mkdir " + root)) << st.error().message();
  // The failed save does not undo the change held in memory.
  EXPECT_EQ(m.Get("timeout")->Value, "5");
}

// A FIFO in place of the settings file is refused at once, not waited on
// (the child's alarm ends a hang).
TEST_F(ManagerTest, AFifoInPlaceOfTheFileIsRefused) {
  std::string path = dir.mkdir("root") + "/config.yaml";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // Forking means a hang inside NewManager stalls only the child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child exits 0 only if creation failed with the "not a regular file" message. _exit skips
  // the exit handlers the child inherited from the test process.
  if (pid == 0) {
    ::alarm(20);
    auto m = Manager::NewManager(root);
    ::_exit(!m && m.error().message() == "settings: read " + path + ": read " + path + ": not a regular file" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // If the child was ended by the alarm's signal, WIFEXITED is false and the test fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (a signal: it hung)";
}

}  // namespace
}  // namespace jev::settings
