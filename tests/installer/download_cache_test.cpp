// Pruning the download cache by age and size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "installer/download_cache.h"
#include "support.h"

namespace jev::installer {
namespace {

namespace fs = std::filesystem;

class DownloadCacheTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string cache = t.mkdir("cache");
  test::LinesLogger log;

  // An archive of `kib` KiB last changed `daysAgo` days ago.
  std::string archive(const std::string& rel, int kib, int daysAgo) {
    std::string path = t.write("cache/" + rel, std::string(static_cast<size_t>(kib) * 1024, 'x'));
    std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400 - 60;
    timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
};

TEST_F(DownloadCacheTest, OldArchivesGoThenTheOldestBeyondTheLimit) {
  std::string ancient = archive("a/1/a.tgz", 1, 40);
  t.write("cache/a/1/archive.sig", "sig");
  std::string old = archive("b/1/b.tgz", 400, 20);
  std::string mid = archive("c/2/c.zip", 400, 10);
  std::string fresh = archive("d/1/d.tgz", 400, 0);
  std::string catalog = archive("catalog-0123.bin", 900, 50);
  std::string stray = archive("notes.txt", 1, 50);
  std::string inFlight = archive("e/1/e.tgz.tmp-ab12cd", 900, 0);

  struct Case {
    PruneOptions options;
    std::vector<std::string> removed;
  } cases[] = {
      {{}, {}},
      {{.AutoClean = true}, {ancient}},
      {{.LimitBytes = 1 << 20}, {ancient, old}},
      {{.AutoClean = true, .LimitBytes = 500 << 10}, {ancient, old, mid}},
      {{.LimitBytes = 1, .Keep = fresh}, {ancient, old, mid}},
  };
  for (const Case& c : cases) {
    for (const std::string& p : {ancient, old, mid, fresh}) {
      if (!fs::exists(p))
        archive(p.substr(cache.size() + 1), p == ancient ? 1 : 400,
                p == ancient ? 40
                : p == old   ? 20
                : p == mid   ? 10
                             : 0);
    }
    EXPECT_EQ(pruneDownloadCache(cache, c.options, log), c.removed)
        << c.options.AutoClean << " " << c.options.LimitBytes;
  }
  EXPECT_TRUE(fs::exists(fresh)) << "kept as the one just used";
  EXPECT_FALSE(fs::exists(cache + "/a")) << "an emptied version directory goes, its signature with it";
  for (const std::string& p : {catalog, stray, inFlight}) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace jev::installer
