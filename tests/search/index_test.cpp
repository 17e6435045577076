// The community index: seeding, loading, and what it never overwrites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "search/index.h"
#include "support.h"
#include "util/log.h"

namespace jev::search {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(IndexTest, SeedsAValidEmptySnapshot) {
  test::TempDir t;
  auto index = LoadIndex(t.sub("root"));
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_TRUE((*index)->Entries().empty());
  std::string snapshot = t.sub("root/index/snapshot.json");
  EXPECT_EQ(test::readFileOrEmpty(snapshot), std::string(bundledSnapshot()));
  EXPECT_EQ(modeOf(snapshot), 0644 & ~test::currentUmask());
  EXPECT_EQ(modeOf(t.sub("root/index")), 0755 & ~test::currentUmask());
  EXPECT_EQ((*index)->lastSync(), "0001-01-01T00:00:00Z");
}

TEST(IndexTest, LoadsEntriesAndNeverOverwritesASnapshot) {
  test::TempDir t;
  std::string snapshot = t.sub("root/index/snapshot.json");
  t.write("root/index/snapshot.json",
          R"({"last_sync":"2026-12-01T10:00:00.5+01:00","entries":[)"
          R"({"repo_url":"https://github.com/a/x","owner":"a","repo_name":"x","name":"Old","stars":1},)"
          R"({"repo_url":"https://github.com/b/y","owner":"b","repo_name":"y","name":"Y","verified":true,"extra":1},)"
          R"({"repo_url":"https://github.com/a/x","owner":"a","repo_name":"x","name":"New","stars":2}]})");
  auto index = LoadIndex(t.sub("root"));
  ASSERT_TRUE(index) << index.error().message();
  auto entries = (*index)->Entries();
  ASSERT_EQ(entries.size(), 2u) << "the later entry of a repo_url replaces the earlier";
  EXPECT_EQ(entries[0].Name, "New");
  EXPECT_EQ(entries[0].Stars, 2);
  EXPECT_TRUE(entries[1].Verified);
  EXPECT_EQ(entries[1].LastSeen, "0001-01-01T00:00:00Z");
  EXPECT_EQ((*index)->lastSync(), "2026-12-01T10:00:00.5+01:00");
  EXPECT_EQ((*index)->lastFull(), "0001-01-01T00:00:00Z");

  struct Case {
    const char* content;
    const char* error;  // nullptr: loads empty
  } cases[] = {
      {"{}", nullptr},
      {"", "load index: parse snapshot: "},
      {"[1]", "load index: parse snapshot: json: expected a snapshot object, found an array"},
      {R"({"entries":[{"stars":"many"}]})",
       "load index: parse snapshot: json: snapshot.entries[0].stars: expected a whole number, found a string"},
      {R"({"last_sync":"yesterday"})", "load index: parse snapshot: last_sync: not an RFC 3339 time"},
  };
  for (const Case& c : cases) {
    t.write("root/index/snapshot.json", c.content);
    auto got = LoadIndex(t.sub("root"));
    EXPECT_EQ(test::readFileOrEmpty(snapshot), c.content) << "never overwritten";
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << c.content << ": " << got.error().message();
      EXPECT_TRUE((*got)->Entries().empty());
    } else {
      ASSERT_FALSE(got) << c.content;
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
}

TEST(IndexTest, DeepOrOversizedSnapshotsAreRefused) {
  test::TempDir t;
  std::string snapshot = t.sub("root/index/snapshot.json");
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"entries":[],"x":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}",
       "load index: parse snapshot: json: nesting deeper than 512 levels at line 1"},
      {R"({"entries":[],"pad":")" + std::string(64 << 20, ' ') + "\"}",
       "load index: read " + snapshot + ": file exceeds the 64 MiB limit"},
  };
  for (const Case& c : cases) {
    t.write("root/index/snapshot.json", c.text);
    auto index = LoadIndex(t.sub("root"));
    ASSERT_FALSE(index) << c.message;
    EXPECT_EQ(index.error().message(), c.message);
  }
}

TEST(IndexTest, ASeedThatCannotBeWrittenIsLoggedAndTheIndexIsEmpty) {
  test::TempDir t;
  // A dangling link holds the name: the seed cannot take it, and there is
  // still no snapshot to read.
  fs::create_directories(t.sub("root/index"));
  fs::create_symlink(t.sub("nowhere/snapshot.json"), t.sub("root/index/snapshot.json"));
  std::FILE* sink = std::tmpfile();
  std::FILE* old = util::standardLog().output();
  util::standardLog().setOutput(sink);
  auto index = LoadIndex(t.sub("root"));
  util::standardLog().setOutput(old);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_TRUE((*index)->Entries().empty());
  std::string log = test::contentOf(sink);
  std::fclose(sink);
  EXPECT_NE(log.find("search: failed to seed snapshot: link "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(t.sub("nowhere/snapshot.json"))) << "nothing written through the link";

  test::TempDir u;
  u.write("root", "a file where the data root should be");
  auto blocked = LoadIndex(u.sub("root"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create index dir: ")) << blocked.error().message();
}

}  // namespace
}  // namespace jev::search
