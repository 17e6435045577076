/*
 * Tests the file-system helpers, each one against a fresh `TempDir`: directory walks on disk and
 * over an `EmbeddedFS`, whole-file reads and existence checks, `renameSynced`, `AtomicFile`
 * staging and committing with its sweep of stale temporary files, `appendSynced`, `UniqueFd`,
 * `removeAll`, `readLink` and SHA-256. Errors are checked as exact messages of the form "<step>
 * <path>: <reason>", or with `isNotExist`. The `visits` helper flattens a callback walk into a
 * list that one comparison can check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "assets/assets.h"
#include "lock_holder.h"
#include "support.h"
#include "util/embed_fs.h"
#include "util/fs.h"
#include "util/sha256.h"

namespace jev::util {
namespace {

using test::readFileOrEmpty;
using test::TempDir;

// The paths a walk visits, directories marked with a trailing "/", errors
// as "!message".
template <typename WalkFn>
std::vector<std::string> visits(WalkFn&& walk) {
  std::vector<std::string> seen;
  walk([&](const WalkEntry& e) {
    // An error entry is recorded as "!" plus its message. Returning Continue still lets the walk
    // go on past it.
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
  // Expected order: the root first, then children in byte order (".hidden" < "B.yaml" < "a" <
  // "b.yaml" < "link", since '.' < 'B' < 'a' < 'b' < 'l'). Each directory is walked fully before
  // its next sibling. The symlink is listed with no slash and never entered, so
  // elsewhere/inside.yaml never appears.
  auto seen = visits([&](const WalkFn& fn) { walkDir(t.sub("root"), fn); });
  std::string r = t.sub("root");
  EXPECT_EQ(seen, (std::vector<std::string>{r + "/", r + "/.hidden/", r + "/.hidden/x.yaml", r + "/B.yaml", r + "/a/",
                                            r + "/a/z.yaml", r + "/b.yaml", r + "/link"}));
}

TEST(WalkDirTest, ReportsAMissingRoot) {
  TempDir t;
  auto seen = visits([&](const WalkFn& fn) { walkDir(t.sub("missing"), fn); });
  // A missing root gives a single error entry from lstat and no visits.
  EXPECT_EQ(seen, (std::vector<std::string>{"!lstat " + t.sub("missing") + ": no such file or directory"}));
}

TEST(WalkDirTest, ReportsAnUnreadableDirectory) {
  // Permission bits do not stop root, so the unreadable case cannot happen under root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir t;
  t.mkdir("locked");
  std::filesystem::permissions(t.sub("locked"), std::filesystem::perms::none);
  auto seen = visits([&](const WalkFn& fn) { walkDir(t.sub("locked"), fn); });
  // Only the last entry is checked: the directory itself is visited first, and then opening it
  // fails.
  EXPECT_EQ(seen.back(), "!open " + t.sub("locked") + ": permission denied");
}

TEST(EmbeddedFSTest, WalksAndReadsLikeADirectory) {
  // Directories are implied by the file paths. The walk visits catalog/a before catalog/b.yaml, in
  // byte order, as on disk.
  EmbeddedFS fsys({{"catalog/b.yaml", "b"}, {"catalog/a/x.yaml", "x"}, {"profiles/EMPTY", ""}});
  auto seen = visits([&](const WalkFn& fn) { fsys.walk("catalog", fn); });
  EXPECT_EQ(seen, (std::vector<std::string>{"catalog/", "catalog/a/", "catalog/a/x.yaml", "catalog/b.yaml"}));
  seen = visits([&](const WalkFn& fn) { fsys.walk(".", fn); });
  // The 7 visits are ".", catalog, catalog/a, catalog/a/x.yaml, catalog/b.yaml, profiles and
  // profiles/EMPTY.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(*fsys.readFile("catalog/a/x.yaml"), "x");
  auto missing = fsys.readFile("catalog/none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open catalog/none.yaml: file does not exist");
  EXPECT_TRUE(isNotExist(missing.error()));
  seen = visits([&](const WalkFn& fn) { fsys.walk("nothing", fn); });
  // Like walkDir on a missing root, this gives one error entry and nothing else.
  EXPECT_EQ(seen, (std::vector<std::string>{"!open nothing: file does not exist"}));
}

TEST(EmbeddedFSTest, TheProgramTreeHoldsItsThreeFolders) {
  EXPECT_TRUE(assets::tree().isDir("catalog"));
  EXPECT_TRUE(assets::tree().isDir("profiles"));
  EXPECT_TRUE(assets::tree().isDir("dotfiles"));
}

TEST(FileHelpersTest, ReadFileAndExistence) {
  TempDir t;
  std::string big(300000, 'q');
  std::string p = t.write("f.txt", big);
  EXPECT_EQ(*readFile(p), big);
  EXPECT_TRUE(fileExists(p));
  // `fileExists` is false for a directory, while `dirExists` is true for it.
  EXPECT_FALSE(fileExists(t.path()));
  EXPECT_TRUE(dirExists(t.path()));
  EXPECT_FALSE(fileExists(t.sub("nope")));
  EXPECT_EQ(*readFile(t.write("empty", "")), "");
  // Files that report no size still read to their end.
  auto status = readFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

// A move replaces what stands at the target, across folders; a failed one
// names both paths and leaves everything where it was.
TEST(FileHelpersTest, RenameSyncedMovesAndReplaces) {
  TempDir t;
  std::string from = t.write("bin/tool", "#!/bin/sh\n", 0755);
  std::string to = t.write("libexec/tool", "old");
  // The target is replaced, and the moved file keeps its 0755 mode.
  ASSERT_TRUE(renameSynced(from, to));
  EXPECT_FALSE(fileExists(from));
  EXPECT_EQ(*readFile(to), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The source is already gone. The error names both paths, and the target keeps the content of
  // the first move.
  Status missing = renameSynced(from, to);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "rename " + from + " " + to + ": no such file or directory");
  EXPECT_EQ(*readFile(to), "#!/bin/sh\n");
}

TEST(FileHelpersTest, ExistsTellsMissingFromUnknown) {
  TempDir t;
  // `exists` answers true or false when the path can be checked. It is an error otherwise, here
  // ENOTDIR, because a regular file stands where a directory is needed.
  EXPECT_EQ(exists(t.path()), true);
  EXPECT_EQ(exists(t.sub("nope")), false);
  std::filesystem::create_symlink(t.sub("nope"), t.sub("dangling"));
  EXPECT_EQ(exists(t.sub("dangling")), false) << "links are followed";
  auto through = exists(t.write("file", "") + "/below");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().message(), "stat " + t.sub("file/below") + ": not a directory");
}

// The names in `dir`, sorted.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  // A read failure gives an empty list rather than an error.
  for (const DirEntry& e : readDirSorted(dir).value_or(std::vector<DirEntry>{})) out.push_back(e.name);
  return out;
}

TEST(AtomicFileTest, CommitReplacesTheTargetWhole) {
  TempDir t;
  std::string target = t.write("state.json", "old");
  {
    // `stage` writes the content with the mode to a temporary file named after the target, and
    // `commit` moves it over the target. Until then the target is unchanged.
    AtomicFile file(target);
    ASSERT_TRUE(file.stage("new content", 0600));
    EXPECT_TRUE(file.tempPath().starts_with(target + ".tmp-")) << file.tempPath();
    EXPECT_EQ(readFileOrEmpty(target), "old") << "nothing shows before the commit";
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(readFileOrEmpty(target), "new content");
  // Only the target is left; the temporary file did not outlive the commit.
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{"state.json"}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, AnUncommittedFileLeavesNothingBehind) {
  TempDir t;
  std::string target = t.write("state.json", "old");
  {
    // Each writer opens its own temporary file. When they go out of scope without a commit, both
    // are removed, so the half-written data never reaches the target.
    AtomicFile a(target), b(target);
    ASSERT_TRUE(a.open(0644));
    ASSERT_TRUE(b.open(0644));
    EXPECT_NE(a.tempPath(), b.tempPath()) << "two writers never share a temporary file";
    ASSERT_TRUE(a.write("half"));
  }
  EXPECT_EQ(readFileOrEmpty(target), "old");
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{"state.json"}));
}

TEST(AtomicFileTest, FailuresNameTheStepAndCleanUp) {
  TempDir t;
  AtomicFile noDir(t.sub("missing/state.json"));
  auto opened = noDir.open(0644);
  ASSERT_FALSE(opened);
  // The temporary file is created beside the target, so a missing directory fails at open, and the
  // message names the temporary path.
  EXPECT_EQ(opened.error().message(), "open " + noDir.tempPath() + ": no such file or directory");

  t.mkdir("dir-target/inside");
  AtomicFile overDir(t.sub("dir-target"));
  ASSERT_TRUE(overDir.stage("x", 0644));
  // The temporary file can be written, but renaming it over a non-empty directory fails. The
  // temporary file is then removed, so only the directory remains.
  auto committed = overDir.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(),
            "rename " + overDir.tempPath() + " " + t.sub("dir-target") + ": is a directory");
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{"dir-target"})) << "the temporary file is gone";
}

// Makes `path` look untouched for two hours.
void age(const std::string& path) {
  // An old modification time is what makes a leftover file count as stale in these tests; the
  // fresh case is never swept.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
}

TEST(AtomicFileTest, OpeningSweepsWhatKilledWritersLeft) {
  TempDir t;
  std::string target = t.write("state.json", "old");
  // `old` ages the file, `locked` keeps a LockHolder on it, `dir` makes it a directory, and
  // `swept` is whether it should be gone once an AtomicFile for state.json has been used.
  struct Case {
    std::string name;
    bool old, locked, dir;
    bool swept;
  };
  // Of these, `staleTemporaryFiles` reports only config.yaml.tmp-Zz9yX8, notes.tmp-backup and
  // state.json.tmp-Ab12Cd. Opening an AtomicFile on state.json removes only the last of them, the
  // one named after its own target.
  const Case cases[] = {
      {"state.json.tmp-Ab12Cd", true, false, false, true},    // a killed writer's
      {"config.yaml.tmp-Zz9yX8", true, false, false, false},  // another target's, same directory
      {"notes.tmp-backup", true, false, false, false},        // the user's own file, named alike
      {"state.json.tmp-Ef34Gh", true, true, false, false},    // a live writer holds it
      {"state.json.tmp-Ij56Kl", false, false, false, false},  // fresh
      {"notes.tmp", true, false, false, false},               // not our pattern
      {"state.json.tmp-abc", true, false, false, false},
      {".tmp-Qr12St", true, false, false, false},
      {"d.tmp-Mn78Op", true, false, true, false},  // a directory
  };
  // The holders keep their locks alive until they are cleared further down.
  std::vector<std::unique_ptr<test::LockHolder>> holders;
  for (const Case& c : cases) {
    std::string p = c.dir ? t.mkdir(c.name) : t.write(c.name, "partial");
    if (c.locked) holders.push_back(std::make_unique<test::LockHolder>(p));
    if (c.old) age(p);
  }
  EXPECT_EQ(staleTemporaryFiles(t.path()),
            (std::vector<std::string>{t.sub("config.yaml.tmp-Zz9yX8"), t.sub("notes.tmp-backup"),
                                      t.sub("state.json.tmp-Ab12Cd")}));
  {
    AtomicFile file(target);
    ASSERT_TRUE(file.stage("new", 0644));
    // The writer's own file, however old it looks, is locked until the end.
    age(file.tempPath());
    // Ab12Cd was swept when the file was staged. The writer's own file is aged, but locked, so it
    // is not listed.
    EXPECT_EQ(staleTemporaryFiles(t.path()),
              (std::vector<std::string>{t.sub("config.yaml.tmp-Zz9yX8"), t.sub("notes.tmp-backup")}));
    ASSERT_TRUE(file.commit());
  }
  // After the commit only Ab12Cd is missing; the others, including the locked and fresh files for
  // the same target, are still there.
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(t.sub(c.name)), !c.swept) << c.name;
  EXPECT_EQ(readFileOrEmpty(target), "new");
  // Releasing the locks turns Ef34Gh into a stale file, and it joins the sorted list.
  holders.clear();
  EXPECT_EQ(staleTemporaryFiles(t.path()),
            (std::vector<std::string>{t.sub("config.yaml.tmp-Zz9yX8"), t.sub("notes.tmp-backup"),
                                      t.sub("state.json.tmp-Ef34Gh")}))
      << "once its holder is gone, the file is stale";
}

// An append goes through links, keeps the file's mode, and is whole or not
// at all: a tail that fails leaves the old file as it was.
TEST(AppendSyncedTest, ThroughLinksKeepingModeWholeOrNotAtAll) {
  TempDir t;
  std::string file = t.write("rc", "old\n", 0600);
  std::filesystem::create_symlink("rc", t.sub("link"));
  // `tail` builds a callback that writes the given text through the AtomicFile. `appendSynced`
  // returns nothing on success, so EXPECT_FALSE means it worked.
  auto tail = [](std::string_view text) { return [text](AtomicFile& f) { return f.write(text); }; };
  EXPECT_FALSE(appendSynced(t.sub("link"), tail("new\n")));
  EXPECT_EQ(readFileOrEmpty(file), "old\nnew\n");
  // The append went to the file the link points to; the link was not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(t.sub("link")));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The callback writes and then fails. The failure comes back as step "write" with the callback's
  // own cause, and the file keeps its earlier content.
  auto failed = appendSynced(file, [](AtomicFile& f) -> Status {
    if (auto st = f.write("partial"); !st) return st;
    return fail(Error("no room"));
  });
  ASSERT_TRUE(failed);
  EXPECT_STREQ(failed->step, "write");
  EXPECT_EQ(failed->cause.message(), "no room");
  EXPECT_EQ(readFileOrEmpty(file), "old\nnew\n");

  // Appending to a missing file creates it with just the tail.
  EXPECT_FALSE(appendSynced(t.sub("fresh"), tail("first\n")));
  EXPECT_EQ(readFileOrEmpty(t.sub("fresh")), "first\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fresh", "link", "rc"})) << "no temporary file is left";

  // An empty path, a missing parent directory and a directory all fail at step "open".
  for (const std::string& bad : {std::string(), t.sub("missing/rc"), t.path()}) {
    auto refused = appendSynced(bad, tail("x"));
    ASSERT_TRUE(refused) << bad;
    EXPECT_STREQ(refused->step, "open");
  }
  // With an empty path the message has nothing between "open" and the colon.
  EXPECT_EQ(appendSynced("", tail("x"))->cause.message(), "open : no such file or directory");
}

TEST(UniqueFdTest, ClosesOnceAndMoves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    // The move leaves `a` empty, and `close` empties `b`, so when the block ends neither
    // destructor closes the descriptor again.
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(b.close("/dev/null"));
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed exactly once";
}

// removeAll deletes a link to a directory, never what it points to.
TEST(RemoveAllTest, NeverFollowsLinks) {
  TempDir t;
  t.write("outside/keep.txt", "precious");
  t.write("tree/sub/file", "x");
  std::filesystem::create_directory_symlink(t.sub("outside"), t.sub("tree/link"));
  std::filesystem::create_directory_symlink(t.sub("outside"), t.sub("tree/sub/deeper-link"));
  // Links inside the tree are removed as links, so the files they point to outside are kept.
  ASSERT_TRUE(removeAll(t.sub("tree")));
  EXPECT_FALSE(std::filesystem::exists(t.sub("tree")));
  EXPECT_EQ(readFileOrEmpty(t.sub("outside/keep.txt")), "precious");

  std::filesystem::create_directory_symlink(t.sub("outside"), t.sub("top-link"));
  // A link given as the path itself is removed, and its target directory stays.
  ASSERT_TRUE(removeAll(t.sub("top-link")));
  EXPECT_FALSE(std::filesystem::is_symlink(t.sub("top-link")));
  EXPECT_EQ(readFileOrEmpty(t.sub("outside/keep.txt")), "precious");
  // Removing a path that never existed counts as success.
  EXPECT_TRUE(removeAll(t.sub("never-there")));
}

// readLink returns the whole target text, whatever its length, and keeps
// the system's error as the cause.
TEST(ReadLinkTest, WholeTargetsOfEveryLengthAndInspectableErrors) {
  TempDir t;
  // The lengths fall on and around 256 and 1024, and go up to 4095; each target must come back
  // whole.
  for (size_t len : {1, 255, 256, 257, 1023, 1024, 4095}) {
    std::string target(len, 'x');
    for (size_t i = 100; i < len; i += 100) target[i] = '/';
    std::string link = t.sub("l" + std::to_string(len));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << len;
    auto got = readLink(link);
    ASSERT_TRUE(got) << len;
    EXPECT_EQ(*got, target) << len;
  }
  auto missing = readLink(t.sub("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "readlink " + t.sub("none") + ": no such file or directory");
  auto notLink = readLink(t.write("plain", "x"));
  ASSERT_FALSE(notLink);
  // For a path that is not a link, the system's EINVAL is kept as the error code.
  EXPECT_EQ(notLink.error().code(), std::error_code(EINVAL, std::generic_category()));
}

TEST(Sha256Test, KnownDigestsOfFilesAndText) {
  TempDir t;
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(3 << 20, 'a') + "tail", nullptr},  // several read blocks
  };
  for (const Case& c : cases) {
    std::string p = t.write("f", c.data);
    auto got = sha256File(p);
    ASSERT_TRUE(got) << got.error().message();
    // The file digest must equal the digest of the same bytes held in memory.
    EXPECT_EQ(*got, *sha256Hex(c.data));
    auto pieces = Sha256::New();  // fed in uneven pieces, as a download is
    ASSERT_TRUE(pieces);
    // The pieces are 1, 4, 13, 40, 121, … bytes (step × 3 + 1), and `substr` cuts the last one
    // short at the end. Empty data gets no update, so the digest is that of nothing.
    for (size_t at = 0, step = 1; at < c.data.size(); at += step, step = step * 3 + 1) {
      pieces->update(std::string_view(c.data).substr(at, step));
    }
    EXPECT_EQ(pieces->hexDigest(), *got);
    // The large case has no fixed digest; it only has to agree across the three ways of hashing.
    if (c.want != nullptr) {
      EXPECT_EQ(*got, c.want);
    }
  }
  auto missing = sha256File(t.sub("none"));
  ASSERT_FALSE(missing);
  // A missing file is reported as not existing, so callers can tell it apart from other read
  // failures.
  EXPECT_TRUE(isNotExist(missing.error()));
}

}  // namespace
}  // namespace jev::util
