#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support.h"
#include "util/embed_fs.h"
#include "util/fs.h"

namespace jev::util {
namespace {

using test::TempDir;

// The paths a walk visits, directories marked with a trailing "/", errors
// as "!message".
template <typename WalkFn>
std::vector<std::string> visits(WalkFn&& walk) {
  std::vector<std::string> seen;
  walk([&](const WalkEntry& e) {
    if (e.error != nullptr) {
      seen.push_back("!" + e.error->message());
      return WalkAction::Continue;
    }
    seen.push_back(e.path + (e.isDir ? "/" : ""));
    return WalkAction::Continue;
  });
  return seen;
}

TEST(WalkDirTest, VisitsDepthFirstInByteOrderWithoutFollowingLinks) {
  TempDir t;
  t.write("root/b.yaml", "");
  t.write("root/a/z.yaml", "");
  t.write("root/B.yaml", "");
  t.write("root/.hidden/x.yaml", "");
  t.write("elsewhere/inside.yaml", "");
  std::filesystem::create_directory_symlink(t.sub("elsewhere"), t.sub("root/link"));
  auto seen = visits([&](const WalkFn& fn) { walkDir(t.sub("root"), fn); });
  std::string r = t.sub("root");
  EXPECT_EQ(seen, (std::vector<std::string>{r + "/", r + "/.hidden/", r + "/.hidden/x.yaml", r + "/B.yaml", r + "/a/",
                                            r + "/a/z.yaml", r + "/b.yaml", r + "/link"}));
}

TEST(WalkDirTest, ReportsAMissingRoot) {
  TempDir t;
  auto seen = visits([&](const WalkFn& fn) { walkDir(t.sub("missing"), fn); });
  EXPECT_EQ(seen, (std::vector<std::string>{"!lstat " + t.sub("missing") + ": no such file or directory"}));
}

TEST(WalkDirTest, ReportsAnUnreadableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir t;
  t.mkdir("locked");
  std::filesystem::permissions(t.sub("locked"), std::filesystem::perms::none);
  auto seen = visits([&](const WalkFn& fn) { walkDir(t.sub("locked"), fn); });
  EXPECT_EQ(seen.back(), "!open " + t.sub("locked") + ": permission denied");
}

TEST(EmbeddedFSTest, WalksAndReadsLikeADirectory) {
  EmbeddedFS fsys({{"catalog/b.yaml", "b"}, {"catalog/a/x.yaml", "x"}, {"profiles/EMPTY", ""}});
  auto seen = visits([&](const WalkFn& fn) { fsys.walk("catalog", fn); });
  EXPECT_EQ(seen, (std::vector<std::string>{"catalog/", "catalog/a/", "catalog/a/x.yaml", "catalog/b.yaml"}));
  seen = visits([&](const WalkFn& fn) { fsys.walk(".", fn); });
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(*fsys.readFile("catalog/a/x.yaml"), "x");
  auto missing = fsys.readFile("catalog/none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open catalog/none.yaml: file does not exist");
  EXPECT_TRUE(isNotExist(missing.error()));
  seen = visits([&](const WalkFn& fn) { fsys.walk("nothing", fn); });
  EXPECT_EQ(seen, (std::vector<std::string>{"!open nothing: file does not exist"}));
}

TEST(EmbeddedFSTest, TheProgramTreeHoldsPlaceholders) {
  EXPECT_TRUE(assets::tree().isDir("catalog"));
  EXPECT_TRUE(assets::tree().isDir("profiles"));
  EXPECT_TRUE(assets::tree().readFile("catalog/EMPTY"));
}

TEST(FileHelpersTest, ReadFileAndExistence) {
  TempDir t;
  std::string big(300000, 'q');
  std::string p = t.write("f.txt", big);
  EXPECT_EQ(*readFile(p), big);
  EXPECT_TRUE(fileExists(p));
  EXPECT_FALSE(fileExists(t.path()));
  EXPECT_TRUE(dirExists(t.path()));
  EXPECT_FALSE(fileExists(t.sub("nope")));
  EXPECT_EQ(*readFile(t.write("empty", "")), "");
  // Files that report no size still read to their end.
  auto status = readFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

}  // namespace
}  // namespace jev::util
