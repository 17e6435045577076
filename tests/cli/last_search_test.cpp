// The numbered results of the last search: the file's exact bytes, and the
// numbers read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/command_support.h"
#include "support.h"

namespace jev::cli {
namespace {

TEST(LastSearch, SavedCompactlyAndReadBack) {
  test::TempDir t;
  std::vector<lastSearchItem> items = {
      {.N = 1, .Type = "tool", .ID = "nmap"},
      {.N = 2, .Type = "profile", .ID = "ktx"},
      {.N = 3, .Type = "bundle", .URL = "https://github.com/o/r", .Name = "o/r"},
  };
  saveLastSearch(t.path(), "nm<a>p", items);
  std::string path = t.sub("last-search.json");
  EXPECT_EQ(test::readFileOrEmpty(path),
            R"({"query":"nm\u003ca\u003ep","items":[{"n":1,"type":"tool","id":"nmap","url":"","name":""},)"
            R"({"n":2,"type":"profile","id":"ktx","url":"","name":""},)"
            R"({"n":3,"type":"bundle","id":"","url":"https://github.com/o/r","name":"o/r"}]})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~test::currentUmask());

  struct Case {
    std::string arg, text, kind;
  } cases[] = {{"3", "https://github.com/o/r", "bundle"},
               {"+1", "nmap", "tool"},
               {"2", "ktx", "profile"},
               {"binwalk", "binwalk", ""},
               {"1.0", "1.0", ""},
               {"1e3", "1e3", ""},
               {"", "", ""}};
  for (const Case& c : cases) {
    auto r = resolveArg(t.path(), c.arg);
    ASSERT_TRUE(r) << c.arg << ": " << r.error().message();
    EXPECT_EQ(r->Text, c.text) << c.arg;
    EXPECT_EQ(r->Kind, c.kind) << c.arg;
  }
  for (const char* missing : {"4", "0", "-1"}) {
    auto r = resolveArg(t.path(), missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "no item [" + std::string(missing) + "] in last search \xE2\x80\x94 run 'jev search' again");
  }

  saveLastSearch(t.path(), "", {{.N = 1, .Type = "profile", .ID = "web"}});
  EXPECT_EQ(resolveArg(t.path(), "1")->Text, "web") << "a new search replaces the file";
  saveLastSearch(t.sub("missing/dir"), "q", items);  // silently nothing
  EXPECT_EQ(test::readFileOrEmpty(t.sub("missing/dir/last-search.json")), "");
}

TEST(LastSearch, UnreadableOrCorruptedFiles) {
  test::TempDir t;
  auto r = resolveArg(t.path(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no recent search \xE2\x80\x94 run 'jev search <query>' first");
  t.mkdir("last-search.json");
  EXPECT_EQ(resolveArg(t.path(), "1").error().message(), r.error().message()) << "a directory cannot be read";

  test::TempDir u;
  for (const char* text : {"", "{", "[1]", R"({"query":1})", R"({"items":[{"n":1.5}]})", R"({"items":[7]})"}) {
    u.write("last-search.json", text);
    auto bad = resolveArg(u.path(), "1");
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message(), "corrupted last-search file \xE2\x80\x94 run 'jev search' again") << text;
  }
  u.write("last-search.json", R"({"items":[null,{"n":1,"type":"tool","id":"x","extra":true}]})");
  EXPECT_EQ(resolveArg(u.path(), "1")->Text, "x") << "unknown keys and null items are passed over";
  u.write("last-search.json", "null");
  EXPECT_FALSE(resolveArg(u.path(), "1"));
}

// What another program left in the file: nesting far beyond any list of
// ours, a file far larger, or text holding terminal escapes.
TEST(LastSearch, HostileFilesAreRefusedOrDefused) {
  test::TempDir t;
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                     R"(,"items":[{"n":1,"type":"tool","id":"x"}]})";
  t.write("last-search.json", deep);
  auto r = resolveArg(t.path(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "corrupted last-search file \xE2\x80\x94 run 'jev search' again");

  std::string padded = R"({"items":[{"n":1,"type":"tool","id":"x"}],"pad":")" + std::string(1 << 20, 'p') + "\"}";
  t.write("last-search.json", padded);
  r = resolveArg(t.path(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + t.sub("last-search.json") + ": file exceeds the 1 MiB limit");

  t.write("last-search.json", R"({"items":[{"n":1,"type":"tool","id":"x\u001b[2Jy"},)"
                              R"({"n":2,"type":"bundle","url":"https://h/a\u0007b"}]})");
  EXPECT_EQ(resolveArg(t.path(), "1")->Text, "x\\x1b[2Jy");
  EXPECT_EQ(resolveArg(t.path(), "2")->Text, "https://h/a\\x07b");
}

}  // namespace
}  // namespace jev::cli
