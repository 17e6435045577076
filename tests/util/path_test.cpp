/*
 * Table tests for the slash-separated path helpers Clean, Join, Base, Dir, Rel, Within and Below;
 * each failing case prints its input.
 */
#include <gtest/gtest.h>

#include "util/path.h"

namespace jev::util::path {
namespace {

TEST(PathTest, Clean) {
  // Empty becomes ".", and ".." cannot climb above the root, so "/../a" is "/a", while leading
  // ".." in a relative path is kept. "..a" is an ordinary name.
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
  // Joining empty parts gives "", not ".", and the joined result is cleaned, so "/root" and
  // "../etc" give "/etc".
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"", "a"}), "a");
  EXPECT_EQ(Join({"/root", "../etc"}), "/etc");
  EXPECT_EQ(Base("/a/b/"), "b");
  // The empty path gives "." and a path of only slashes gives "/".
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
  // There is no answer when one side is absolute and the other relative, or when the base begins
  // with ".." that cannot be undone.
  EXPECT_FALSE(Rel("/a", "b").has_value());
  EXPECT_FALSE(Rel("../a", "b").has_value());
}

// Both sides are cleaned before they are compared: odd spellings of the same
// place agree, and a name that merely starts like the base is not inside it.
TEST(PathTest, WithinAndBelow) {
  struct Case {
    const char *p, *base;
    bool within, below;
  } cases[] = {
      {"/r/tools/x", "/r", true, true}, {"/r", "/r", true, false},       {"/r", "/r/", true, false},
      {"/r//", "//r", true, false},     {"/r/a/../b", "/r", true, true}, {"/r/a/..", "/r", true, false},
      {"/r/../s", "/r", false, false},  {"/r/..", "/r", false, false},   {"/rs", "/r", false, false},
      {"/a/bc", "/a/b", false, false},  {"/a/b", "/a/bc", false, false}, {"/a//b/", "/a/./", true, true},
      {"rel/x", "/r", false, false},    {"/r/x", "r", false, false},     {"/x", "/", true, true},
      {"/", "/", true, false},          {"/..", "/", true, false},       {"a", ".", true, true},
      {"", ".", true, false},           {"..", ".", false, false},       {"../a", ".", false, false},
      {"../a/b", "../a", true, true},   {"../..", "..", false, false},   {"a/../../b", "b", false, false},
      {"..a/b", ".", true, true},
  };
  // Within holds when p equals base or lies under it, and Below also needs p to differ from base.
  // "/r/a/.." cleans to "/r", so it is within but not below. "a/../../b" cleans to "../b", which
  // is outside "b".
  for (const Case& c : cases) {
    EXPECT_EQ(Within(c.p, c.base), c.within) << c.p << " within " << c.base;
    EXPECT_EQ(Below(c.p, c.base), c.below) << c.p << " below " << c.base;
  }
}

}  // namespace
}  // namespace jev::util::path
