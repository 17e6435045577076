// The cache of parsed catalog trees: a hit gives exactly what a parse gives,
// every change to the files is seen, and a bad cache file is only a miss.
#include "catalog/cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "assets/assets.h"
#include "catalog/loader.h"
#include "profiles/profile.h"
#include "random_records.h"
#include "support.h"
#include "util/fields_json.h"
#include "util/json.h"

namespace jev::catalog {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Renders a record as JSON text, so two records compare equal when every field that reaches JSON
// matches.
template <typename T>
std::string dump(const T& record) {
  return util::records::toJson(record).dump();
}

// Folds a load result into one string, error included, so a cached load and a plain load compare
// with one EXPECT_EQ whether they succeed or fail.
template <typename T>
std::string dumpAll(const Result<std::vector<T>>& items) {
  if (!items) return "error: " + items.error().message();
  std::string out;
  for (const T& item : *items) out += dump(item) + "\n";
  return out;
}

template <typename T>
std::string encoded(const T& record) {
  codec::Writer w;
  codec::encode(w, record);
  return w.out();
}

// Encodes one random record, decodes it, and requires that decoding consumed every byte, that the
// JSON views agree and that re-encoding gives identical bytes.
template <typename T>
void expectRoundTrips(testing::RandomRecords& random) {
  T record = random.make<T>();
  std::string bytes = encoded(record);
  codec::Reader r(bytes);
  T back;
  codec::decode(r, back);
  ASSERT_TRUE(r.atEnd());
  EXPECT_EQ(dump(back), dump(record));
  EXPECT_EQ(encoded(back), bytes) << "a field the binary form drops";
  // Every cut of the record is refused, never read past its end.
  for (size_t n = 0; n < bytes.size(); n += 1 + n / 8) {
    codec::Reader cut(std::string_view(bytes).substr(0, n));
    T partial;
    codec::decode(cut, partial);
    EXPECT_FALSE(cut.atEnd()) << n;
  }
}

TEST(RecordCodecTest, RandomRecordsRoundTripWithEveryField) {
  testing::RandomRecords random(23);
  // Each round makes one random record of each type, both drawn from the same generator.
  for (int i = 0; i < 300; ++i) {
    expectRoundTrips<Tool>(random);
    expectRoundTrips<profiles::Profile>(random);
  }
}

// A minimal valid tool with one version and an apt method. The description lets a test change
// content without changing the id.
std::string toolYaml(const std::string& id, const std::string& description = "d") {
  return "id: " + id + "\nname: " + id + "\ndescription: " + description +
         "\nversions:\n  - version: \"1.0\"\n    install_methods:\n      - type: apt\n        platforms: "
         "[linux-amd64]\n        package: " +
         id + "\n";
}

// Each test starts with three tools, one in a subdirectory. The cache lives in a separate
// temporary tree, so cache files never appear in the catalog walk.
class CacheTest : public ::testing::Test {
 public:  // the table of changes below reaches in
  void SetUp() override {
    t.write("catalog/a.yaml", toolYaml("a"));
    t.write("catalog/sub/b.yaml", toolYaml("b"));
    t.write("catalog/c.yaml", toolYaml("c"));
  }

  std::string dir() const { return t.sub("catalog"); }

  Result<std::vector<Tool>> load(CacheUse* use, const CacheConfig& c) { return LoadToolsFromDirCached(dir(), c, use); }
  Result<std::vector<Tool>> load(CacheUse* use) { return load(use, cache); }

  // Lists the cache directory. Each distinct catalog gets its own file, so the count tells how
  // many caches exist.
  std::vector<std::string> cacheFiles() {
    std::vector<std::string> out;
    if (!fs::exists(cache.dir)) return out;
    for (const auto& e : fs::directory_iterator(cache.dir)) out.push_back(e.path().string());
    return out;
  }

  // Loads once to fill the cache, then checks that the next load is a hit.
  void warm() {
    CacheUse use{};
    ASSERT_TRUE(load(&use));
    auto hit = load(&use);
    ASSERT_EQ(use, CacheUse::Hit);
    // The hit must match a fresh uncached parse, not merely the earlier cached result.
    EXPECT_EQ(dumpAll(hit), dumpAll(LoadToolsFromDir(dir())));
  }

  TempDir t;
  TempDir root;
  // Stamps as if taken 10 s after the files were written, so a cache may be
  // trusted at once instead of after the 2 s in which a file is not.
  CacheConfig cache{.dir = root.sub("cache"), .program = "jev test 1", .clockShiftNs = 10'000'000'000};
  // The same directory with no shift: stamps taken right after writing fall inside the 2 s window,
  // so the cache is not trusted.
  CacheConfig unshifted{.dir = root.sub("cache"), .program = "jev test 1"};
};

TEST_F(CacheTest, AHitGivesWhatAParseGivesAndAFreshWriteIsNotTrusted) {
  CacheUse use{};
  auto first = load(&use, unshifted);
  EXPECT_EQ(use, CacheUse::Parsed);
  // The first parse already writes a cache file, although it is not yet trusted.
  EXPECT_EQ(cacheFiles().size(), 1u);
  // The files were written within 2 s of their stamps: parsed again.
  auto again = load(&use, unshifted);
  EXPECT_EQ(use, CacheUse::Parsed);
  EXPECT_EQ(dumpAll(again), dumpAll(first));
  // With the shifted config the same files now give a hit.
  warm();
}

// A file changed just before its stamp may change again within the same
// timestamp while it is parsed: a cache written late (a slow parse) must not
// vouch for it, whenever the cache file itself was written.
TEST_F(CacheTest, TheStampsTimeNotTheCachesWriteDecidesTrust) {
  CacheUse use{};
  load(&use, unshifted);
  ASSERT_EQ(cacheFiles().size(), 1u);
  struct timespec later[2];
  ::clock_gettime(CLOCK_REALTIME, &later[0]);
  // Both the access and the modification time of the cache file move 10 s ahead.
  later[0].tv_sec += 10;
  later[1] = later[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, cacheFiles()[0].c_str(), later, 0), 0);
  load(&use, unshifted);
  EXPECT_EQ(use, CacheUse::Parsed);

  // A file dated after its stamp (a clock set back, a copy keeping times)
  // is never trusted either.
  ASSERT_EQ(::utimensat(AT_FDCWD, t.sub("catalog/a.yaml").c_str(), later, 0), 0);
  later[0].tv_sec += 3600;
  later[1] = later[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, t.sub("catalog/c.yaml").c_str(), later, 0), 0);
  load(&use);
  // If the first load had written a trusted cache, this second load would be a hit.
  load(&use);
  EXPECT_EQ(use, CacheUse::Parsed);
}

TEST_F(CacheTest, TheStarterCatalogComesBackIdentical) {
  const util::EmbeddedFS& tree = assets::tree();
  auto fresh = LoadToolsFromFS(tree, "catalog");
  ASSERT_TRUE(fresh) << fresh.error().message();
  CacheUse use{};
  // The first load of a built-in tree parses and fills the cache.
  EXPECT_EQ(dumpAll(LoadToolsFromFSCached(tree, "catalog", cache, &use)), dumpAll(fresh));
  EXPECT_EQ(use, CacheUse::Parsed);
  // A built-in tree changes only with the program: no times to distrust.
  EXPECT_EQ(dumpAll(LoadToolsFromFSCached(tree, "catalog", cache, &use)), dumpAll(fresh));
  EXPECT_EQ(use, CacheUse::Hit);
  // The same names with other content are another tree.
  static const std::string other = toolYaml("zz");
  // Same directory name, different content: the cache must key on content, since the tree has no
  // file times.
  util::EmbeddedFS changed({{"catalog/zz.yaml", other}});
  EXPECT_EQ(dumpAll(LoadToolsFromFSCached(changed, "catalog", cache, &use)),
            dumpAll(LoadToolsFromFS(changed, "catalog")));
  EXPECT_EQ(use, CacheUse::Parsed);

  auto profiles = profiles::LoadProfilesFromFS(tree, "profiles");
  // Profiles from the same tree use the same cache directory: this call fills it and the next one
  // hits.
  profiles::LoadProfilesFromFSCached(tree, "profiles", cache, &use);
  EXPECT_EQ(dumpAll(profiles::LoadProfilesFromFSCached(tree, "profiles", cache, &use)), dumpAll(profiles));
  EXPECT_EQ(use, CacheUse::Hit);
}

// Each case starts from a fresh catalog and a warm cache, makes one change, and then expects a
// load that is not a hit and matches a plain parse.
TEST_F(CacheTest, EveryChangeToTheFilesIsSeen) {
  struct Case {
    const char* name;
    std::function<void(CacheTest&)> change;
  };
  const Case cases[] = {
      {"same size, mtime restored",
       [](CacheTest& c) {
         struct stat st {};
         ASSERT_EQ(::stat(c.t.sub("catalog/a.yaml").c_str(), &st), 0);
         // The description has the same length, and the old times are restored below, so neither
         // size nor mtime differs.
         c.t.write("catalog/a.yaml", toolYaml("a", "e"));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, c.t.sub("catalog/a.yaml").c_str(), times, 0), 0);
       }},
      {"size", [](CacheTest& c) { c.t.write("catalog/a.yaml", toolYaml("a", "longer")); }},
      {"added", [](CacheTest& c) { c.t.write("catalog/d.yaml", toolYaml("d")); }},
      {"added directory", [](CacheTest& c) { c.t.write("catalog/new/e.yaml", toolYaml("e")); }},
      {"removed", [](CacheTest& c) { fs::remove(c.t.sub("catalog/c.yaml")); }},
      {"renamed", [](CacheTest& c) { fs::rename(c.t.sub("catalog/c.yaml"), c.t.sub("catalog/0.yaml")); }},
      {"made a link",
       [](CacheTest& c) {
         // The link leads to identical content; only the kind of the directory entry changes.
         fs::rename(c.t.sub("catalog/c.yaml"), c.t.sub("c.yaml"));
         fs::create_symlink(c.t.sub("c.yaml"), c.t.sub("catalog/c.yaml"));
       }},
      {"unreadable", [](CacheTest& c) { fs::permissions(c.t.sub("catalog/a.yaml"), fs::perms::none); }},
      {"another program", [](CacheTest& c) { c.cache.program = "jev test 2"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Rebuilds the catalog from scratch so every case starts from the same three files.
    fs::remove_all(t.sub("catalog"));
    SetUp();
    warm();
    k.change(*this);
    CacheUse use{};
    auto after = load(&use);
    EXPECT_NE(use, CacheUse::Hit);
    EXPECT_EQ(dumpAll(after), dumpAll(LoadToolsFromDir(dir())));
    // Undoes the "unreadable" and "another program" changes so the next case can rewrite a.yaml
    // and hit the right cache.
    fs::permissions(t.sub("catalog/a.yaml"), fs::perms::owner_read | fs::perms::owner_write);
    cache.program = "jev test 1";
  }
}

TEST_F(CacheTest, AnotherPathIsAnotherCache) {
  warm();
  // The copy keeps names and layout, and a.yaml then gets new content.
  fs::copy(dir(), t.sub("moved"), fs::copy_options::recursive);
  t.write("moved/a.yaml", toolYaml("a", "moved"));
  CacheUse use{};
  auto moved = LoadToolsFromDirCached(t.sub("moved"), cache, &use);
  EXPECT_EQ(use, CacheUse::Parsed);
  EXPECT_EQ(dumpAll(moved), dumpAll(LoadToolsFromDir(t.sub("moved"))));
  // The cache for the original directory is kept beside the new one.
  EXPECT_EQ(cacheFiles().size(), 2u);
}

TEST_F(CacheTest, ABadCacheFileIsAMissAndIsRewritten) {
  // Each damage, including a single flipped bit in the middle byte or one extra trailing byte,
  // must be detected instead of decoded.
  const std::vector<std::pair<const char*, std::function<std::string(std::string)>>> damages = {
      {"empty", [](std::string) { return std::string(); }},
      {"truncated", [](std::string s) { return s.substr(0, s.size() - 5); }},
      {"flipped byte", [](std::string s) { return s[s.size() / 2] ^= 0x20, s; }},
      {"foreign", [](std::string) { return std::string("{\"not\": \"a cache\"}\n"); }},
      {"longer", [](std::string s) { return s + "x"; }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    warm();
    std::string path = cacheFiles().at(0);
    std::string bytes = *util::readFile(path);
    ASSERT_TRUE(util::writeFileSynced(path, damage(bytes), 0644));
    CacheUse use{};
    EXPECT_EQ(dumpAll(load(&use)), dumpAll(LoadToolsFromDir(dir())));
    EXPECT_EQ(use, CacheUse::Parsed);
    // The parse after a bad file rewrites the cache, so the next load hits.
    load(&use);
    EXPECT_EQ(use, CacheUse::Hit) << "rewritten";
  }
}

TEST_F(CacheTest, ABrokenFileGivesTheSameErrorAndIsNeverCached) {
  t.write("catalog/b2.yaml", "id: [broken");
  t.write("catalog/z.yaml", toolYaml("a"));  // a duplicate after it
  auto plain = LoadToolsFromDir(dir());
  ASSERT_FALSE(plain);
  CacheUse use{};
  EXPECT_EQ(dumpAll(load(&use)), dumpAll(plain));
  // A failed load writes no cache, so the same error is recomputed every time.
  EXPECT_TRUE(cacheFiles().empty());
  fs::remove(t.sub("catalog/b2.yaml"));
  auto duplicate = LoadToolsFromDir(dir());
  ASSERT_FALSE(duplicate);
  // The duplicate id is found only after the broken file is gone, and it is not cached either.
  EXPECT_EQ(dumpAll(load(&use)), dumpAll(duplicate));
  EXPECT_TRUE(cacheFiles().empty());
  // A missing directory gives the same error through the cache as without it.
  EXPECT_EQ(dumpAll(LoadToolsFromDirCached(t.sub("none"), cache, &use)), dumpAll(LoadToolsFromDir(t.sub("none"))));
}

TEST_F(CacheTest, ACacheThatCannotBeWrittenIsSkipped) {
  t.write("file", "");
  // The cache directory lies beneath a regular file, so it cannot be created. The load still
  // parses and returns its tools.
  CacheConfig blocked{.dir = t.sub("file/cache"), .program = "jev test 1"};
  CacheUse use{};
  EXPECT_EQ(dumpAll(load(&use, blocked)), dumpAll(LoadToolsFromDir(dir())));
  EXPECT_EQ(use, CacheUse::Parsed);
  // A default-constructed config reports the cache as off.
  CacheConfig off{};
  EXPECT_EQ(dumpAll(load(&use, off)), dumpAll(LoadToolsFromDir(dir())));
  EXPECT_EQ(use, CacheUse::Off);
}

TEST_F(CacheTest, WritersAtOnceLeaveAValidCache) {
  std::vector<std::thread> threads;
  // Four loads at once, with nullptr as the use out-parameter.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { load(nullptr); });
  for (std::thread& th : threads) th.join();
  // Concurrent writers end in exactly one file, and that file reads back as a hit.
  ASSERT_EQ(cacheFiles().size(), 1u);
  CacheUse use{};
  EXPECT_EQ(dumpAll(load(&use)), dumpAll(LoadToolsFromDir(dir())));
  EXPECT_EQ(use, CacheUse::Hit);
}

TEST_F(CacheTest, ProfilesGoThroughTheirOwnCache) {
  t.write("profiles/p.yaml",
          "id: p\nname: P\ndescription: d\ntools: [a]\ntool_refs:\n  - id: b\n    major_version: 2\n");
  CacheUse use{};
  profiles::LoadProfilesFromDirCached(t.sub("profiles"), cache, &use);
  // A tool load between the two profile loads must not displace the profile cache; two files
  // remain.
  load(&use);
  auto hit = profiles::LoadProfilesFromDirCached(t.sub("profiles"), cache, &use);
  EXPECT_EQ(use, CacheUse::Hit);
  EXPECT_EQ(dumpAll(hit), dumpAll(profiles::LoadProfilesFromDir(t.sub("profiles"))));
  EXPECT_EQ(cacheFiles().size(), 2u);
}

}  // namespace
}  // namespace jev::catalog
