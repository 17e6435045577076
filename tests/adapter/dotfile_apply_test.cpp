/*
 * Tests how one dotfile mapping is placed on its target under each strategy, and the backup and
 * copy helpers that placement uses. The strategies are backup (also chosen by ""), append, skip
 * and force. The fixture gives every test a TempDir, an adapter whose root the tests never use, a
 * source file, and a fixed clock, so backup names and block headers carry a known day. Beyond
 * outcomes, the tests pin down behaviour: placement writes through links, replaces the target
 * whole, keeps permission bits, never leaves a torn file, and refuses sources that are not regular
 * files or are the target itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "support.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::adapter {
namespace {

using test::readFileOrEmpty;
using test::TempDir;

// Member order matters: t is built before src, which writes into it, and before clock, whose day
// the expected names use.
class ApplyDotfileTest : public ::testing::Test {
 protected:
  TempDir t;
  LinuxAdapter adapter{"/unused/root", "linux-amd64"};
  // The source ends in two line feeds. Plain placement keeps both, while append strips them, which
  // lets the tests tell the two paths apart.
  std::string src = t.write("repo/source", "new content\n\n");
  util::FixedNow clock{test::localNoon(2026, 3, 4)};

  ApplyResult apply(const std::string& target, const std::string& strategy, InstallOptions opts = {}) {
    return adapter.ApplyDotfile({src, target, strategy}, opts);
  }
  // n == 0 is the first backup of the day. Later collisions add "-n", for example n = 2 gives the
  // base name plus "-2".
  std::string backupName(int n = 0) const {
    std::string base = t.sub("home/.bashrc.jev-backup-20260304");
    return n == 0 ? base : base + "-" + std::to_string(n);
  }
};

// Three backups on the same day get the base name, then "-1", then "-2". The middle pass uses "",
// which must act exactly like "backup".
TEST_F(ApplyDotfileTest, BackupKeepsDatedCopies) {
  std::string target = t.write("home/.bashrc", "old 0");
  for (int n = 0; n < 3; ++n) {
    t.write("home/.bashrc", "old " + std::to_string(n));
    ApplyResult r = apply(target, n == 1 ? "" : "backup");
    EXPECT_TRUE(r.Applied);
    EXPECT_FALSE(r.Err.has_value());
    EXPECT_EQ(r.BackupPath, backupName(n));
    EXPECT_EQ(readFileOrEmpty(r.BackupPath), "old " + std::to_string(n));
    EXPECT_EQ(readFileOrEmpty(target), "new content\n\n");
  }
}

// An absent target needs no backup, so BackupPath stays empty. Missing parent directories are
// created, and the placed file gets mode 0644.
TEST_F(ApplyDotfileTest, BackupOfAnAbsentTargetCopiesIntoNewDirectories) {
  std::string target = t.sub("home/.config/app/conf");
  ApplyResult r = apply(target, "backup");
  EXPECT_TRUE(r.Applied);
  EXPECT_EQ(r.BackupPath, "");
  EXPECT_EQ(readFileOrEmpty(target), "new content\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The base name and suffixes 1 to 999 all exist, so no free name is left. The whole apply fails
// before the target is touched.
TEST_F(ApplyDotfileTest, TooManyBackupsLeaveTheTargetAlone) {
  std::string target = t.write("home/.bashrc", "precious");
  t.write("home/.bashrc.jev-backup-20260304", "");
  for (int n = 1; n <= 999; ++n) t.write(std::string("home/.bashrc.jev-backup-20260304") + "-" + std::to_string(n), "");
  ApplyResult r = apply(target, "backup");
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->message(), "adapter: BackupFile: too many backup collisions for \"" + target + "\"");
  EXPECT_FALSE(r.Applied);
  EXPECT_EQ(readFileOrEmpty(target), "precious");
  // Backing up an absent file is not an error; it yields an empty path.
  EXPECT_EQ(*adapter.BackupFile(t.sub("home/absent")), "");
}

// The block is a leading line feed, the header with the day, the content with its trailing line
// feeds removed, and the footer. Applying the same content again finds that block and skips.
TEST_F(ApplyDotfileTest, AppendWritesOneMarkedBlock) {
  std::string target = t.sub("home/.bashrc");
  ApplyResult r = apply(target, "append");
  EXPECT_TRUE(r.Applied);
  std::string block =
      "\n# ===== JEV Configuration (Added 2026-03-04) =====\nnew content\n# ===== End JEV Configuration =====\n";
  EXPECT_EQ(readFileOrEmpty(target), block);
  r = apply(target, "append");
  EXPECT_TRUE(r.Skipped) << "the same content is never appended twice";
  EXPECT_EQ(readFileOrEmpty(target), block);

  // Another block (the PATH block, another dotfile's) is no reason to skip.
  std::string pathBlock =
      "\n# ===== JEV Configuration (Added x) =====\nexport PATH='/h/.jev/bin':$PATH\n"
      "# ===== End JEV Configuration =====\n";
  // The existing block holds other content, so the new block is appended after it, and the PATH
  // block survives untouched.
  std::string zshrc = t.write("home/.zshrc", pathBlock);
  EXPECT_TRUE(apply(zshrc, "append").Applied);
  EXPECT_EQ(readFileOrEmpty(zshrc), pathBlock + block);
  EXPECT_TRUE(holdsPathBlock(zshrc)) << "the PATH block is still there";

  // Only line feeds are stripped: the trailing " \t" stays, and one line feed is put back before
  // the footer. The existing "umask 022\n" is followed by the block's own leading line feed,
  // leaving a blank line between them.
  std::string plain = t.write("home/.profile", "umask 022\n");
  t.write("repo/source", "alias a=b \t\n");
  EXPECT_TRUE(apply(plain, "append").Applied);
  EXPECT_EQ(readFileOrEmpty(plain),
            "umask 022\n\n# ===== JEV Configuration (Added 2026-03-04) =====\nalias a=b \t\n# ===== End JEV "
            "Configuration =====\n");

  // With the source gone, append reports the read failure with the underlying open error.
  std::filesystem::remove(src);
  r = apply(t.sub("home/other"), "append");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "adapter: applyAppend: read source: open " + src + ": no such file or directory");
}

// The append reads neither file whole; whether a block already holds the
// source's content is decided as the whole-file reader decides it.
TEST_F(ApplyDotfileTest, AppendStreamsAndFindsBlocksAsTheReaderDoes) {
  // Each case compares the streaming append's decision with holdsBlockWith on the same file. This
  // covers missing final line feeds, unclosed blocks, a repeated header, near misses such as "ab"
  // against "a", and an empty source.
  const std::string header = "# ===== JEV Configuration (Added x) =====\n";
  const std::string footer = "# ===== End JEV Configuration =====";
  std::string big;
  // Grows past 200 KiB, so the source and the matching block are far longer than a single small
  // read.
  for (int i = 0; big.size() < (200 << 10); ++i) big += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string source, target;
  } cases[] = {
      {"a\n", "x\n" + header + "a\n" + footer + "\n"},
      {"a\n", header + "a\n" + footer},  // no final line feed
      {"a", header + "a\n"},             // a block left open
      {"a", header + "a"},
      {"a\n\n", header + "b\n" + footer + "\n" + header + "a\n" + footer + "\n"},
      {"", header + footer + "\n"},
      {"a", header + "ab\n" + footer + "\n"},
      {"a", header + header + "a\n" + footer + "\n"},  // a second header is content
      {big, std::string(70000, '#') + "\n" + header + big + footer + "\n"},
      {big, header + big.substr(0, big.size() - 2) + "\n" + footer + "\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string target = t.write("home/t" + std::to_string(n++), c.target);
    t.write("repo/source", c.source);
    std::string content = c.source;
    while (!content.empty() && content.back() == '\n') content.pop_back();
    bool held = holdsBlockWith(target, content);
    ApplyResult r = apply(target, "append");
    EXPECT_FALSE(r.Err) << c.target.substr(0, 80);
    EXPECT_EQ(r.Skipped, held) << c.target.substr(0, 80);
    EXPECT_EQ(r.Applied, !held) << c.target.substr(0, 80);
    if (!held) {
      // When not held, exactly one markerBlock is added after the old text, with no extra
      // separator.
      EXPECT_EQ(readFileOrEmpty(target), c.target + markerBlock(content));
    }
  }
}

// With skip, an existing target is kept and an absent one is written. With force, an existing
// target is overwritten only if ConfirmFunc exists and returns true, and never with a backup. An
// absent target is written without asking, so only the two calls on the existing file appear in
// asked.
TEST_F(ApplyDotfileTest, SkipAndForce) {
  std::string target = t.write("home/.vimrc", "mine");
  EXPECT_TRUE(apply(target, "skip").Skipped);
  EXPECT_EQ(readFileOrEmpty(target), "mine");
  EXPECT_TRUE(apply(t.sub("home/new1"), "skip").Applied);
  EXPECT_EQ(readFileOrEmpty(t.sub("home/new1")), "new content\n\n");

  EXPECT_TRUE(apply(target, "force").Skipped) << "no one to ask, so no overwrite";
  std::vector<std::string> asked;
  // The comma expression records the question, then returns the answer.
  InstallOptions no{.ConfirmFunc = [&](const std::string& q) { return asked.push_back(q), false; }};
  EXPECT_TRUE(apply(target, "force", no).Skipped);
  EXPECT_EQ(readFileOrEmpty(target), "mine");
  InstallOptions yes{.ConfirmFunc = [&](const std::string& q) { return asked.push_back(q), true; }};
  ApplyResult r = apply(target, "force", yes);
  EXPECT_TRUE(r.Applied);
  EXPECT_EQ(r.BackupPath, "");
  EXPECT_EQ(readFileOrEmpty(target), "new content\n\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"Overwrite " + target + "?", "Overwrite " + target + "?"}));
  EXPECT_TRUE(apply(t.sub("home/new2"), "force").Applied);
  EXPECT_FALSE(std::filesystem::exists(backupName()));
}

// For a target that is a link, the backup copies the linked content rather than the link, and the
// new content goes into the linked file. The link itself stays a link.
TEST_F(ApplyDotfileTest, LinkedTargetsAreWrittenThrough) {
  std::string linked = t.write("repo/linked-rc", "linked content");
  std::filesystem::create_directories(t.sub("home"));
  std::string target = t.sub("home/.bashrc");
  std::filesystem::create_symlink(linked, target);
  ApplyResult r = apply(target, "backup");
  ASSERT_TRUE(r.Applied);
  EXPECT_EQ(readFileOrEmpty(r.BackupPath), "linked content");
  EXPECT_FALSE(std::filesystem::is_symlink(r.BackupPath));
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(readFileOrEmpty(linked), "new content\n\n");

  t.write("repo/source", "forced");
  ASSERT_TRUE(apply(target, "force", {.ConfirmFunc = [](const std::string&) { return true; }}).Applied);
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(readFileOrEmpty(linked), "forced");

  // A relative link, appended to: the linked file grows, the link stays.
  std::string relative = t.sub("home/.zshrc");
  // The relative target resolves from home/, so it reaches the same linked file.
  std::filesystem::create_symlink("../repo/linked-rc", relative);
  ASSERT_TRUE(apply(relative, "append").Applied);
  EXPECT_TRUE(std::filesystem::is_symlink(relative));
  // "forced" has no final line feed, so the block's leading line feed directly follows it.
  EXPECT_TRUE(readFileOrEmpty(linked).starts_with("forced\n# ===== JEV"));
}

// A target that already holds what is placed is left as it is: running the
// same installation again makes no second, identical backup.
TEST_F(ApplyDotfileTest, BackupIsSkippedWhenTheTargetAlreadyHoldsTheSource) {
  // The second apply finds the target equal to the source. It reports Applied, without error and
  // without a "-1" backup.
  std::string target = t.write("home/.bashrc", "old");
  ApplyResult first = apply(target, "backup");
  ASSERT_TRUE(first.Applied);
  EXPECT_EQ(first.BackupPath, backupName());
  ApplyResult again = apply(target, "backup");
  EXPECT_TRUE(again.Applied);
  EXPECT_FALSE(again.Err.has_value());
  EXPECT_EQ(again.BackupPath, "");
  EXPECT_FALSE(std::filesystem::exists(backupName(1)));
  EXPECT_EQ(readFileOrEmpty(target), "new content\n\n");
}

// Placing a dotfile never leaves a torn target: a write that fails part way
// (here the file-size limit, as a full disk would) leaves the old content,
// and no temporary file, behind. Run in a child, whose limit is its own.
TEST_F(ApplyDotfileTest, AFailedWriteLeavesTheTargetWhole) {
  // The 4096-byte source exceeds the child's 1024-byte file-size limit, so each write fails part
  // way.
  t.write("repo/source", std::string(4096, 'x'));
  for (const char* strategy : {"backup", "append", "copyFile"}) {
    SCOPED_TRACE(strategy);
    std::string target = t.write(std::string("home-") + strategy + "/.bashrc", "old\n", 0640);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // SIGXFSZ is ignored so the oversized write returns an error instead of killing the child.
    // Exit 0 means the failure was reported, and _exit skips the test framework's exit handlers in
    // the child.
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{.rlim_cur = 1024, .rlim_max = RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      bool failed =
          std::string_view(strategy) == "copyFile" ? !copyFile(src, target) : apply(target, strategy).Err.has_value();
      ::_exit(failed ? 0 : 1);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "the write should have failed";
    // The old content, its 0640 mode, and the absence of any ".bashrc.tmp-" file next to the
    // target together show the write went to a temporary file that was discarded.
    EXPECT_EQ(readFileOrEmpty(target), "old\n");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.sub(std::string("home-") + strategy))) {
      files += e.path().filename().string().starts_with(".bashrc.tmp-");
    }
    EXPECT_EQ(files, 0u) << "no temporary file is left";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

// Placed content replaces the target: a reader that had it open keeps the
// old file, and the new one keeps the old permission bits.
TEST_F(ApplyDotfileTest, PlacementReplacesTheTargetWhole) {
  for (const char* strategy : {"backup", "append"}) {
    SCOPED_TRACE(strategy);
    std::string target = t.write(std::string("home-") + strategy + "/.profile", "old\n", 0600);
    // Opened before placement: it must still read the old four bytes afterwards, which holds only
    // if a new file takes the target's name rather than the old file being rewritten in place.
    FILE* reader = std::fopen(target.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(apply(target, strategy).Applied);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, reader), 4u);
    EXPECT_STREQ(buf, "old\n");
    std::fclose(reader);
    EXPECT_NE(readFileOrEmpty(target), "old\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A target that is the source itself (the same path, a link to it, a hard
// link: home dotfiles linked into a dotfile repository) is left alone by
// every strategy; copying a file onto itself would empty it.
TEST_F(ApplyDotfileTest, ATargetThatIsTheSourceIsSkipped) {
  // All three targets reach the source's own data: the path itself, a symbolic link, and a hard
  // link. For each strategy, including "" and force with a yes answer, the result must be Skipped
  // with no backup and the source unchanged.
  std::string content = readFileOrEmpty(src);
  std::filesystem::create_directories(t.sub("home"));
  std::filesystem::create_symlink(src, t.sub("home/linked"));
  std::filesystem::create_hard_link(src, t.sub("home/hard"));
  InstallOptions yes{.ConfirmFunc = [](const std::string&) { return true; }};
  for (const char* strategy : {"backup", "", "append", "skip", "force"}) {
    for (const std::string& target : {src, t.sub("home/linked"), t.sub("home/hard")}) {
      ApplyResult r = apply(target, strategy, yes);
      EXPECT_TRUE(r.Skipped && !r.Applied && !r.Err) << strategy << " " << target;
      EXPECT_EQ(r.BackupPath, "");
      EXPECT_EQ(readFileOrEmpty(src), content) << strategy << " " << target;
    }
  }
  // No backup file may appear beside either the source or the links.
  for (const char* dir : {"repo", "home"}) {
    for (const auto& e : std::filesystem::directory_iterator(t.sub(dir))) {
      EXPECT_EQ(e.path().filename().string().find(".jev-backup-"), std::string::npos) << e.path();
    }
  }
  auto self = copyFile(src, t.sub("home/linked"));
  ASSERT_FALSE(self) << "copyFile itself refuses";
  EXPECT_EQ(readFileOrEmpty(src), content);
}

// A mapping may name a directory (or a device) as its source: it is refused
// for that entry before the target, or a backup, is touched.
TEST_F(ApplyDotfileTest, ASourceThatIsNotARegularFileIsRefused) {
  // A directory and a character device are refused for every strategy, whether or not the target
  // exists. The result is an error that is neither Applied nor Skipped, and no target or backup is
  // created.
  std::string target = t.write("home/.bashrc", "mine");
  InstallOptions yes{.ConfirmFunc = [](const std::string&) { return true; }};
  for (std::string source : {t.sub("repo"), std::string("/dev/zero")}) {
    for (const char* strategy : {"backup", "append", "skip", "force"}) {
      for (const std::string& to : {target, t.sub("home/absent")}) {
        ApplyResult r = adapter.ApplyDotfile({source, to, strategy}, yes);
        ASSERT_TRUE(r.Err) << source << " " << strategy;
        EXPECT_EQ(r.Err->message(), "adapter: ApplyDotfile: source \"" + source + "\" is not a regular file");
        EXPECT_FALSE(r.Applied || r.Skipped);
      }
    }
  }
  EXPECT_EQ(readFileOrEmpty(target), "mine");
  EXPECT_FALSE(std::filesystem::exists(t.sub("home/absent")));
  EXPECT_FALSE(std::filesystem::exists(backupName()));
}

// A backup is exactly as readable as the file it keeps: the backup of a
// private .netrc stays private.
TEST_F(ApplyDotfileTest, BackupsKeepTheModeOfTheirOriginal) {
  // Each call on the same day makes a new collision name. The comparison uses 07777, so the
  // backup's mode must match exactly, including read-only 0400.
  std::string target = t.write("home/.bashrc", "secret");
  for (mode_t mode : {0600, 0640, 0755, 0400}) {
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    auto backup = adapter.BackupFile(target);
    ASSERT_TRUE(backup) << backup.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(backup->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << *backup;
    EXPECT_EQ(readFileOrEmpty(*backup), "secret");
  }
}

// A link planted where the next backup will go is never written through.
TEST_F(ApplyDotfileTest, BackupsNeverFollowALinkAtTheirName) {
  // The link at the first backup name points at a missing file. BackupFile fails rather than
  // writing through the link, so "stolen" is never created and the target is kept.
  std::string target = t.write("home/.bashrc", "secret");
  std::filesystem::create_symlink(t.sub("stolen"), backupName());
  auto backup = adapter.BackupFile(target);
  ASSERT_FALSE(backup);
  EXPECT_FALSE(std::filesystem::exists(t.sub("stolen")));
  EXPECT_EQ(readFileOrEmpty(target), "secret");
}

TEST_F(ApplyDotfileTest, UnknownStrategyDoesNotStopTheOthers) {
  // Strategies are matched case-sensitively, so "Backup" is unknown. That error stays in its own
  // entry, the call as a whole succeeds, and the entries after it are still applied.
  std::vector<DotfileSpec> specs = {
      {src, t.sub("home/a"), "backup"}, {src, t.sub("home/b"), "Backup"}, {src, t.sub("home/c"), "skip"}};
  auto results = adapter.ApplyDotfiles(specs, {});
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_TRUE((*results)[0].Applied);
  ASSERT_TRUE((*results)[1].Err);
  EXPECT_EQ((*results)[1].Err->message(), "adapter: ApplyDotfile: unknown strategy \"Backup\"");
  EXPECT_FALSE((*results)[1].Applied || (*results)[1].Skipped);
  EXPECT_TRUE((*results)[2].Applied);
}

TEST_F(ApplyDotfileTest, DryRunOnlyLogs) {
  // Log output goes to a temporary file and is put back to stderr before any assertion, so later
  // failures still print normally.
  std::FILE* log = std::tmpfile();
  util::standardLog().setOutput(log);
  auto results = adapter.ApplyDotfiles({{src, t.sub("home/a"), ""}, {src, t.sub("home/b"), "bogus"}}, {.DryRun = true});
  util::standardLog().setOutput(stderr);
  ASSERT_TRUE(results);
  // A dry run sets no outcome, creates no directory, and does not validate the strategy: "bogus"
  // is only logged.
  for (const ApplyResult& r : *results) EXPECT_FALSE(r.Applied || r.Skipped || r.Err.has_value());
  EXPECT_FALSE(std::filesystem::exists(t.sub("home")));
  std::string text = test::contentOf(log);
  std::fclose(log);
  EXPECT_NE(text.find("[dry-run] ApplyDotfile: " + src + " \xE2\x86\x92 " + t.sub("home/a") + " (strategy: )\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(strategy: bogus)"), std::string::npos);
}

TEST_F(ApplyDotfileTest, CopyFileErrorsAndKeptPermissions) {
  // Copying onto an existing 0755 file keeps 0755. Failures name which side failed ("open src" or
  // "create dst") and wrap the open error, so isNotExist still works and a directory destination
  // reports "is a directory".
  std::string target = t.write("home/script", "old", 0755);
  ASSERT_TRUE(copyFile(src, target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto missing = copyFile(t.sub("nope"), target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "copyFile: open src \"" + t.sub("nope") + "\": open " + t.sub("nope") + ": no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  auto intoDir = copyFile(src, t.path());
  ASSERT_FALSE(intoDir);
  EXPECT_EQ(intoDir.error().message(),
            "copyFile: create dst \"" + t.path() + "\": open " + t.path() + ": is a directory");
}

}  // namespace
}  // namespace jev::adapter
