// Archive extraction against hostile archives: whatever an archive holds,
// nothing outside the destination changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "archives.h"
#include "support.h"
#include "util/text.h"

namespace jev::adapter {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::dir;
using test::file;
using test::hardlink;
using test::symlink;

// Every path below `root` (links not followed), for comparing before and after.
std::set<std::string> treeOf(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

class ExtractTest : public ::testing::TestWithParam<const char*> {
 protected:
  test::TempDir t;
  LinuxAdapter adapter{t.sub("root"), "linux-amd64"};
  std::string sentinel = t.write("outside/sentinel.txt", "precious");
  std::string dest = t.mkdir("work/dest");

  std::string suffix() const { return GetParam(); }
  // Extracts `entries` into a fresh destination and checks that nothing
  // outside it changed.
  Status extract(const std::vector<ArchiveEntry>& entries) {
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    std::string archive = t.sub("archives/a" + suffix());
    std::filesystem::create_directories(t.sub("archives"));
    test::writeArchive(archive, entries);
    std::set<std::string> outsideBefore = treeOf(t.sub("outside"));
    Status st = adapter.ExtractArchive(archive, dest);
    EXPECT_EQ(test::readFileOrEmpty(sentinel), "precious");
    EXPECT_EQ(treeOf(t.sub("outside")), outsideBefore);
    std::set<std::string> work = treeOf(t.sub("work"));
    for (const std::string& p : work) EXPECT_TRUE(p == "dest" || p.starts_with("dest/")) << p;
    return st;
  }
  std::string in(const std::string& rel) const { return dest + "/" + rel; }
  bool isTar() const { return suffix() != ".zip"; }
};

INSTANTIATE_TEST_SUITE_P(Formats, ExtractTest, ::testing::Values(".tar.gz", ".tgz", ".tar.bz2", ".zip"),
                         [](const auto& param) {
                           std::string s = param.param + 1;
                           std::replace(s.begin(), s.end(), '.', '_');
                           return s;
                         });

// Names that would leave the destination fail the whole extraction.
TEST_P(ExtractTest, NamesThatLeaveTheDestinationAreRefused) {
  const std::string op = isTar() ? "extractTar" : "extractZip";
  for (const char* name : {"../evil", "../outside/sentinel.txt", "a/../../evil", "../dest-evil/x", "./../x"}) {
    Status st = extract({file("ok"), file(name, "pwned")});
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(),
              "adapter: " + op + ": path traversal attempt in archive: \"" + std::string(name) + "\"");
  }
  EXPECT_FALSE(fs::exists(t.sub("work/dest-evil")));
}

// Absolute names and inner ".." land inside, as the lexical rule says.
TEST_P(ExtractTest, AbsoluteNamesAndInnerDotsLandInside) {
  ASSERT_TRUE(extract({file("/etc/abs", "a"), file("a/../b", "b"), file("x/./y", "y")}));
  EXPECT_EQ(test::readFileOrEmpty(in("etc/abs")), "a");
  EXPECT_EQ(test::readFileOrEmpty(in("b")), "b");
  EXPECT_EQ(test::readFileOrEmpty(in("x/y")), "y");
}

TEST_P(ExtractTest, BenignTreesExtractWithTheirModes) {
  ASSERT_TRUE(
      extract({dir("tool/"), dir("tool/bin/"), file("tool/bin/run", "#!/bin/sh\n", 0755),
               file("tool/share/doc/README", "read me", 0644), dir("tool/ro/", 0555), file("tool/ro/inside", "x")}));
  struct stat st {};
  ASSERT_EQ(::stat(in("tool/bin/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~test::currentUmask());
  EXPECT_EQ(test::readFileOrEmpty(in("tool/share/doc/README")), "read me");
  ASSERT_EQ(::stat(in("tool/ro").c_str(), &st), 0);
  if (isTar()) {
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~test::currentUmask()) << "owner rwx added to a 0555 directory";
  }
  EXPECT_EQ(test::readFileOrEmpty(in("tool/ro/inside")), "x");
}

TEST_P(ExtractTest, SpecialBitsAreNeverSet) {
  ASSERT_TRUE(extract({file("suid", "x", 04755), file("sgid", "x", 02755), dir("sticky/", 01777)}));
  for (const char* name : {"suid", "sgid", "sticky"}) {
    struct stat st {};
    ASSERT_EQ(::stat(in(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07000, 0u) << name;
  }
}

TEST_P(ExtractTest, AVeryLongNameFailsCleanly) {
  std::string longName(300, 'n');
  Status st = extract({file(longName, "x")});
  EXPECT_FALSE(st);
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "dir" + std::to_string(i) + "/";
  ASSERT_TRUE(extract({file(deep + "leaf", "deep")}));
  EXPECT_EQ(test::readFileOrEmpty(in(deep + "leaf")), "deep");
}

// Tar links: targets checked, never written through, other kinds skipped.
TEST_P(ExtractTest, TarLinksAreConfined) {
  if (!isTar()) GTEST_SKIP() << "zip links are plain files";
  Status st = extract({symlink("l", "/etc")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: extractTar: absolute symlink target \"/etc\" rejected");
  st = extract({symlink("l", "../outside")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: extractTar: symlink target \"../outside\" escapes extraction directory");

  // sub/l -> .. is the destination itself: accepted; writing through it is not.
  st = extract({symlink("sub/l", ".."), file("sub/l/x", "through the link")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: extractTar: path traversal attempt in archive: \"sub/l/x\"");
  EXPECT_FALSE(fs::exists(in("x")));

  // A link to a directory inside, then entries below it, then a directory
  // entry at the link's path: all refused, nothing written through.
  for (const ArchiveEntry& through : {file("d/x", "no"), dir("d/"), symlink("d/l", ".")}) {
    st = extract({dir("real/"), symlink("d", "real"), through});
    ASSERT_FALSE(st) << through.name;
    EXPECT_TRUE(fs::is_empty(in("real"))) << through.name;
  }

  // A file entry at a link's path replaces the link, never writes through it.
  ASSERT_TRUE(extract({file("target", "kept"), symlink("l", "target"), file("l", "new")}));
  EXPECT_EQ(test::readFileOrEmpty(in("target")), "kept");
  EXPECT_FALSE(fs::is_symlink(in("l")));
  EXPECT_EQ(test::readFileOrEmpty(in("l")), "new");

  // A directory then a link of the same name: the link is skipped.
  ASSERT_TRUE(extract({dir("d/"), symlink("d", "."), file("d/f", "in the real directory")}));
  EXPECT_FALSE(fs::is_symlink(in("d")));
  EXPECT_EQ(test::readFileOrEmpty(in("d/f")), "in the real directory");

  // Benign: a relative link inside the tree.
  ASSERT_TRUE(extract({file("libexec/tool", "#!/bin/sh\n", 0755), symlink("bin/tool", "../libexec/tool")}));
  EXPECT_EQ(fs::read_symlink(in("bin/tool")), "../libexec/tool");
  EXPECT_EQ(test::readFileOrEmpty(in("bin/tool")), "#!/bin/sh\n");
}

TEST_P(ExtractTest, HardLinksDevicesAndFifosAreSkipped) {
  if (!isTar()) GTEST_SKIP() << "zip has no such entries";
  ASSERT_TRUE(extract({file("a", "a"),
                       hardlink("h-out", "../outside/sentinel.txt"),
                       hardlink("h-in", "a"),
                       {"fifo", ArchiveEntry::Type::Fifo, 0644, ""},
                       {"null", ArchiveEntry::Type::CharDevice, 0666, ""}}));
  for (const char* name : {"h-out", "h-in", "fifo", "null"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(in(name)))) << name;
  EXPECT_EQ(test::readFileOrEmpty(in("a")), "a");
}

TEST_P(ExtractTest, ZipLinksBecomeFiles) {
  if (isTar()) GTEST_SKIP() << "tar keeps its links";
  ASSERT_TRUE(extract({symlink("l", "/etc/passwd"), file("f", "data", 0600)}));
  EXPECT_FALSE(fs::is_symlink(in("l")));
  EXPECT_EQ(test::readFileOrEmpty(in("l")), "/etc/passwd");
  struct stat st {};
  ASSERT_EQ(::stat(in("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Names and link targets stored as UTF-8 arrive whole, short or long (a
// tar name past 100 bytes lives only in its extended header).
TEST_P(ExtractTest, Utf8NamesArriveAsStored) {
  std::string longName = "d\xC3\xA9j\xC3\xA0/" + std::string(40, 'x') + "/\xE6\x97\xA5\xE6\x9C\xAC" +
                         std::string(60, 'y') + "-na\xC3\xAFve.txt";
  std::vector<ArchiveEntry> entries = {dir("r\xC3\xA9sum\xC3\xA9/"),
                                       file("r\xC3\xA9sum\xC3\xA9/na\xC3\xAFve.txt", "short"), file(longName, "long")};
  if (isTar()) entries.push_back(symlink("lien", "r\xC3\xA9sum\xC3\xA9/na\xC3\xAFve.txt"));
  Status st = extract(entries);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(test::readFileOrEmpty(in("r\xC3\xA9sum\xC3\xA9/na\xC3\xAFve.txt")), "short");
  EXPECT_EQ(test::readFileOrEmpty(in(longName)), "long");
  if (isTar()) {
    EXPECT_EQ(test::readFileOrEmpty(in("lien")), "short");
  }
}

// A name is checked before its entry's kind decides anything: entries that
// would be skipped still refuse the archive when their name leaves.
TEST_P(ExtractTest, EveryKindOfEntryIsCheckedByName) {
  if (!isTar()) GTEST_SKIP() << "zip has files and directories only";
  for (const ArchiveEntry& e : {hardlink("../x", "a"), hardlink("sub/../../x", "a"), symlink("../x", "a"), dir("../x/"),
                                ArchiveEntry{"../x", ArchiveEntry::Type::Fifo, 0644, ""}}) {
    Status st = extract({file("a", "a"), e});
    ASSERT_FALSE(st) << e.name;
    EXPECT_EQ(st.error().message(), "adapter: extractTar: path traversal attempt in archive: " + util::goQuote(e.name));
  }
}

// A zip is read through its central directory, the listing every other
// tool shows: a different name hidden in an entry's local header is unused.
TEST(ExtractZipTest, TheCentralDirectoryNamesTheEntries) {
  test::TempDir t;
  LinuxAdapter adapter{t.sub("root"), "linux-amd64"};
  for (const char* hidden : {"../evil", "hidden1"}) {
    std::string zip = t.sub("listed.zip");
    test::writeArchive(zip, {file("listed1", "one"), file("listed2", "two")});
    test::replaceFirst(zip, "listed1", hidden);
    std::string dest = t.mkdir(std::string("dest-") + (hidden[0] == '.' ? "evil" : hidden));
    Status st = adapter.ExtractArchive(zip, dest);
    ASSERT_TRUE(st) << hidden << ": " << st.error().message();
    EXPECT_EQ(treeOf(dest), (std::set<std::string>{"listed1", "listed2"})) << hidden;
    EXPECT_EQ(test::readFileOrEmpty(dest + "/listed1"), "one");
    EXPECT_EQ(test::readFileOrEmpty(dest + "/listed2"), "two");
  }
  EXPECT_FALSE(fs::exists(t.sub("evil")));
}

// Each entry keeps its own data under its listed name, whatever order the
// central directory lists entries in, and an entry listed twice is read once.
TEST(ExtractZipTest, EntriesKeepTheirDataWhateverTheListing) {
  test::TempDir t;
  LinuxAdapter adapter{t.sub("root"), "linux-amd64"};
  using Listing = std::vector<std::pair<size_t, std::string>>;
  struct Case {
    Listing listing;
    std::set<std::string> tree;
  } cases[] = {
      {{{2, "third"}, {0, "first"}, {1, "second"}}, {"first", "second", "third"}},
      {{{0, "first"}, {0, "again"}, {1, "second"}, {2, "third"}}, {"first", "second", "third"}},
      {{{1, "second"}, {2, "renamed"}}, {"second", "renamed"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string zip = t.sub("listing.zip");
    test::writeArchive(zip, {file("first", "1111"), file("second", "22"), file("third", "3")});
    test::relistZip(zip, c.listing);
    std::string dest = t.mkdir("dest" + std::to_string(n++));
    Status st = adapter.ExtractArchive(zip, dest);
    ASSERT_TRUE(st) << n << ": " << st.error().message();
    EXPECT_EQ(treeOf(dest), c.tree) << n;
    for (const char* name : {"first", "second", "third", "renamed"}) {
      if (!c.tree.contains(name)) continue;
      std::string want = name == std::string("renamed") ? "3" : name[0] == 'f' ? "1111" : name[0] == 's' ? "22" : "3";
      EXPECT_EQ(test::readFileOrEmpty(dest + "/" + name), want) << n << " " << name;
    }
  }
}

TEST(ExtractionLimitTest, OneGibibyteOrTwoHundredTimesTheArchiveUpToEight) {
  constexpr uint64_t MiB = 1 << 20;
  struct Case {
    uint64_t archive;
    uint64_t limit;
  } cases[] = {
      {0, 1024 * MiB},        {1, 1024 * MiB},        {5 * MiB, 1024 * MiB},    {6 * MiB, 1200 * MiB},
      {40 * MiB, 8000 * MiB}, {41 * MiB, 8ULL << 30}, {UINT64_MAX, 8ULL << 30}, {UINT64_MAX / 200 + 1, 8ULL << 30},
  };
  for (const Case& c : cases) EXPECT_EQ(extractionLimit(c.archive), c.limit) << c.archive;
}

// Bombs of each format: a few kilobytes or megabytes that expand to
// gigabytes are refused at once, and nothing is written.
TEST(ExtractBombTest, BombsAreRefusedBeforeAnythingIsWritten) {
  test::TempDir t;
  LinuxAdapter adapter{t.sub("root"), "linux-amd64"};
  struct Case {
    const char* file;
    const char* op;
  } cases[] = {{"bomb.tar.gz", "extractTar"},  {"bomb.tgz", "extractTar"},
               {"bomb.tar.bz2", "extractTar"}, {"bomb.zip", "extractZip"},
               {"bomb.tar.xz", "extractTar"},  {"bomb.tar.zst", "extractTar"},
               {"bomb.tbz2", "extractTar"},    {"bomb.a", nullptr}};
  for (const Case& c : cases) {
    std::string archive = t.sub(c.file);
    if (std::string_view(c.file).ends_with(".zip")) {
      test::writeZipDeclaring(archive, "bomb", 1 << 20, 0xC0000000);
    } else {
      test::writeZeroBomb(archive, "bomb", 6 << 10);  // 6 GiB
    }
    std::string dest = t.mkdir(std::string("dest-") + c.file);
    auto start = std::chrono::steady_clock::now();
    Status st = adapter.ExtractArchive(archive, dest);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(st) << c.file;
    std::string want = c.op == nullptr
                           ? "adapter: LinuxAdapter.ExtractArchive: unsupported format: \"" + archive + "\""
                           : std::string("adapter: ") + c.op + ": archive expands beyond " +
                                 std::to_string(extractionLimit(fs::file_size(archive))) + " bytes: refused";
    EXPECT_EQ(st.error().message(), want);
    EXPECT_TRUE(fs::is_empty(dest)) << c.file;
    EXPECT_LT(seconds, 20) << c.file;  // measured well under a tenth of a second
    RecordProperty(c.file, std::to_string(seconds));
  }
}

// Past the limit the extraction stops, whether the sizes the archive states
// say so (a tar's counted before each entry is written, a zip's all before
// the first) or only the data does (a zip stream that runs past its size).
TEST(ExtractBombTest, TheLimitCountsStatedSizesAndDataAlike) {
  test::TempDir t;
  std::string tar = t.sub("two.tar.gz");
  test::writeArchive(tar, {file("a", std::string(600, 'a')), file("b", std::string(600, 'b'))});
  Status st = extractArchive(tar, t.mkdir("d1"), 1000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: extractTar: archive expands beyond 1000 bytes: refused");
  EXPECT_EQ(test::readFileOrEmpty(t.sub("d1/a")), std::string(600, 'a'));
  EXPECT_FALSE(fs::exists(t.sub("d1/b")));
  ASSERT_TRUE(extractArchive(tar, t.mkdir("d2"), 1200));

  // A zip states all its sizes up front: refused before its first file.
  std::string zip = t.sub("two.zip");
  test::writeArchive(zip, {file("a", std::string(600, 'a')), file("b", std::string(600, 'b'))});
  st = extractArchive(zip, t.mkdir("d4"), 1000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: extractZip: archive expands beyond 1000 bytes: refused");
  EXPECT_TRUE(fs::is_empty(t.sub("d4")));
  ASSERT_TRUE(extractArchive(zip, t.mkdir("d5"), 1200));

  std::string liar = t.sub("liar.zip");
  test::writeZipDeclaring(liar, "liar", 1 << 20, 1000);
  st = extractArchive(liar, t.mkdir("d3"), 100'000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "adapter: extractZip: archive expands beyond 100000 bytes: refused");
}

TEST(ExtractArchiveTest, FormatsByTheirSuffixAlone) {
  test::TempDir t;
  LinuxAdapter adapter{t.sub("root"), "linux-amd64"};
  for (const char* name : {"a.TGZ", "a.tar", "a.bz2", "a.7z", "a", ".gz"}) {
    std::string path = t.write(name, "whatever");
    Status st = adapter.ExtractArchive(path, t.mkdir("d"));
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(), "adapter: LinuxAdapter.ExtractArchive: unsupported format: \"" + path + "\"");
  }
  Status empty = adapter.ExtractArchive(t.write("empty.tar.gz", ""), t.mkdir("d"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "adapter: extractTarGz: gzip reader: the file is empty");
  Status notGzip = adapter.ExtractArchive(t.write("text.tgz", "plain text"), t.mkdir("d"));
  ASSERT_FALSE(notGzip);
  EXPECT_EQ(notGzip.error().message(), "adapter: extractTarGz: gzip reader: not gzip data");
  // Data that is not what its name says is refused before it is read.
  struct Case {
    const char* name;
    const char* want;
  } wrong[] = {{"t.tar.xz", "adapter: extractTarXz: xz reader: not xz data"},
               {"t.txz", "adapter: extractTarXz: xz reader: not xz data"},
               {"t.tar.zst", "adapter: extractTarZst: zstd reader: not zstd data"},
               {"t.tzst", "adapter: extractTarZst: zstd reader: not zstd data"},
               {"t.gz", "adapter: extractGz: gzip reader: not gzip data"},
               {"t.xz", "adapter: extractXz: xz reader: not xz data"},
               {"t.zst", "adapter: extractZst: zstd reader: not zstd data"}};
  for (const Case& c : wrong) {
    Status st = adapter.ExtractArchive(t.write(c.name, "plain text"), t.mkdir("d"));
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want);
  }
  Status missing = adapter.ExtractArchive(t.sub("none.zip"), t.mkdir("d"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("adapter: extractZip: open: ")) << missing.error().message();

  // A damaged stream fails while reading, as a header error.
  test::writeArchive(t.sub("good.tar.bz2"), {file("a", std::string(100000, 'z'))});
  std::string bytes = test::readFileOrEmpty(t.sub("good.tar.bz2"));
  std::string cut = t.write("cut.tar.bz2", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(adapter.ExtractArchive(cut, t.mkdir("d2")));
}

// Every tar compression and every single compressed file unpacks, and the
// same limit holds: a tar's stated sizes before anything is written, a
// single file's data as it arrives (what was written of it is removed).
TEST(ExtractArchiveTest, XzZstdAndSingleFiles) {
  test::TempDir t;
  for (const char* name : {"a.tar.xz", "a.txz", "a.tar.zst", "a.tzst", "a.tbz2"}) {
    std::string tar = t.sub(name);
    test::writeArchive(tar, {file("top/a", std::string(600, 'a')), file("top/b", std::string(600, 'b'))});
    std::string dest = t.mkdir(std::string("ok-") + name);
    ASSERT_TRUE(extractArchive(tar, dest, 1200)) << name;
    EXPECT_EQ(test::readFileOrEmpty(dest + "/top/b"), std::string(600, 'b')) << name;
    Status st = extractArchive(tar, t.mkdir(std::string("over-") + name), 1000);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(), "adapter: extractTar: archive expands beyond 1000 bytes: refused");
  }
  struct Case {
    const char* name;
    const char* op;
  } singles[] = {{"tool.gz", "extractGz"}, {"tool.xz", "extractXz"}, {"tool.zst", "extractZst"}};
  for (const Case& c : singles) {
    std::string path = t.sub(c.name);
    test::writeCompressed(path, std::string(5000, 'x'));
    std::string dest = t.mkdir(std::string("single-") + c.name);
    ASSERT_TRUE(extractArchive(path, dest, 5000)) << c.name;
    EXPECT_EQ(test::readFileOrEmpty(dest + "/tool"), std::string(5000, 'x'));
    EXPECT_EQ(fs::status(dest + "/tool").permissions(), fs::perms(0755));
    ASSERT_TRUE(extractArchiveAs(path, dest, "", "bin/other", 5000));
    EXPECT_EQ(test::readFileOrEmpty(dest + "/bin/other"), std::string(5000, 'x'));
    std::string over = t.mkdir(std::string("over-") + c.name);
    Status st = extractArchive(path, over, 4999);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), std::string("adapter: ") + c.op + ": archive expands beyond 4999 bytes: refused");
    EXPECT_TRUE(fs::is_empty(over)) << c.name;
  }
  // A raw download is copied as it is, compressed or not.
  std::string raw = t.sub("tool.gz");
  ASSERT_TRUE(extractArchiveAs(raw, t.mkdir("raw"), "raw", "bin/tool", 1 << 20));
  EXPECT_EQ(test::readFileOrEmpty(t.sub("raw/bin/tool")), test::readFileOrEmpty(raw));
  for (const char* single : {"", "..", "../x", "/abs"}) {
    Status st = extractArchiveAs(raw, t.mkdir("raw"), "raw", single, 1 << 20);
    ASSERT_FALSE(st) << single;
    EXPECT_EQ(st.error().message(), "adapter: extractRaw: no file name for the executable");
  }
  Status unknown = extractArchiveAs(raw, t.mkdir("raw"), "rar", "bin/tool", 1 << 20);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "adapter: LinuxAdapter.ExtractArchive: unsupported format \"rar\" for \"" + raw + "\"");
}

TEST(SafeJoinTest, TheLexicalRule) {
  struct Case {
    const char* name;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"a/b", "/d/a/b"}, {"/etc/x", "/d/etc/x"}, {"a/../b", "/d/b"},     {".", "/d"},
      {"..", nullptr},   {"../d2/x", nullptr},   {"a/../../x", nullptr},
  };
  for (const Case& c : cases) {
    auto got = safeJoin("/d", c.name);
    if (c.want == nullptr) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), std::string("path traversal attempt in archive: \"") + c.name + "\"");
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace jev::adapter
