#include <gtest/gtest.h>

#include "util/path.h"

namespace jev::util::path {
namespace {

TEST(PathTest, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"abc", "abc"},         {"abc/def/", "abc/def"}, {"a//b", "a/b"}, {"./a/./b", "a/b"},
      {"a/b/..", "a"},    {"a/../..", ".."},      {"../../a", "../../a"},  {"/../a", "/a"}, {"/", "/"},
      {"//", "/"},        {"/a/b/../../..", "/"}, {"abc/../../x", "../x"}, {"./", "."},     {"a/..", "."},
      {"..a/b", "..a/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(PathTest, JoinBaseDir) {
  EXPECT_EQ(Join({"catalog", "sub", "b.yaml"}), "catalog/sub/b.yaml");
  EXPECT_EQ(Join({"./catalog/", "a.yaml"}), "catalog/a.yaml");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"", "a"}), "a");
  EXPECT_EQ(Join({"/root", "../etc"}), "/etc");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("c"), ".");
  EXPECT_EQ(Dir("/c"), "/");
}

TEST(PathTest, Rel) {
  EXPECT_EQ(Rel("/a/b", "/a/b/c/d"), "c/d");
  EXPECT_EQ(Rel("/a/b", "/a/x"), "../x");
  EXPECT_EQ(Rel("a", "a"), ".");
  EXPECT_EQ(Rel("/", "/x"), "x");
  EXPECT_FALSE(Rel("/a", "b").has_value());
  EXPECT_FALSE(Rel("../a", "b").has_value());
}

}  // namespace
}  // namespace jev::util::path
