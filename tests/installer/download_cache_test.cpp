// Pruning the download cache by age and size: only the archives jev wrote,
// never one in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

  // A file of `kib` KiB under the cache, last changed `daysAgo` days ago.
  std::string file(const std::string& rel, int kib, int daysAgo) {
    std::string path = t.write("cache/" + rel, std::string(static_cast<size_t>(kib) * 1024, 'x'));
    std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400 - 60;
    timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  // The same for an archive jev downloaded to <id>/<version>/<name>.
  std::string archive(const std::string& rel, int kib, int daysAgo) {
    std::string path = file(rel, kib, daysAgo);
    fs::path p(rel);
    EXPECT_TRUE(recordDownload(cache, p.begin()->string(), std::next(p.begin())->string(), p.filename().string()));
    return path;
  }
};

TEST_F(DownloadCacheTest, OldArchivesGoThenTheOldestBeyondTheLimit) {
  std::string ancient = archive("a/1/a.tgz", 1, 40);
  t.write("cache/a/1/archive.sig", "sig");
  std::string old = archive("b/1/b.tgz", 400, 20);
  std::string mid = archive("c/2/c.zip", 400, 10);
  std::string fresh = archive("d/1/d.tgz", 400, 0);
  std::string catalog = file("catalog-0123.bin", 900, 50);
  std::string stray = file("notes.txt", 1, 50);
  std::string inFlight = file("e/1/e.tgz.tmp-ab12cd", 900, 0);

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

// A cache folder may hold the user's own files in the very shape of a
// download (<dir>/<a>/<b>/<file>): only what jev recorded is ever removed,
// and a record that names anything else is ignored.
TEST_F(DownloadCacheTest, OnlyRecordedArchivesAreRemoved) {
  std::string lecture = file("course/week1/lecture.pdf", 3 << 10, 40);
  std::string beside = file("tool/1.0/notes.txt", 3 << 10, 40);
  std::string mine = archive("tool/1.0/tool.tgz", 1, 40);
  t.write("cache/.jev-downloads",
          "tool/1.0/tool.tgz\n../outside/x/y\ncourse/week1/\n/course/week1/lecture.pdf\ncourse/week1\n");
  EXPECT_EQ(pruneDownloadCache(cache, {.AutoClean = true, .LimitBytes = 1}, log), std::vector<std::string>{mine});
  EXPECT_TRUE(fs::exists(lecture));
  EXPECT_TRUE(fs::exists(beside)) << "a folder with other files in it stays whole";
  EXPECT_EQ(test::readFileOrEmpty(cache + "/.jev-downloads"), "") << "the removed archive's line goes";
  EXPECT_FALSE(recordDownload(cache, "..", "1.0", "x.tgz"));
  EXPECT_FALSE(recordDownload(cache, "tool", "1.0", "archive.sig"));
}

// An archive another install is about to extract (its version folder held,
// here by a child process) is never pruned, however old or large.
TEST_F(DownloadCacheTest, AnArchiveInUseIsKept) {
  std::string busy = archive("busy/1.0/busy.tgz", 600, 40);
  std::string idle = archive("idle/1.0/idle.tgz", 600, 35);
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = useArchiveDir(cache + "/busy/1.0");
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(pruneDownloadCache(cache, {.AutoClean = true, .LimitBytes = 1}, log), std::vector<std::string>{idle});
  EXPECT_TRUE(fs::exists(busy));
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(pruneDownloadCache(cache, {.AutoClean = true}, log), std::vector<std::string>{busy}) << "once released";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// A version folder pruned away is made again by the next use of it.
TEST_F(DownloadCacheTest, UsingAFolderMakesIt) {
  auto held = useArchiveDir(cache + "/new/2.0");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_TRUE(fs::is_directory(cache + "/new/2.0"));
  t.write("file", "");
  EXPECT_FALSE(useArchiveDir(t.sub("file/x")));
}

}  // namespace
}  // namespace jev::installer
