// The starter catalog's downloads against data/release-facts.tsv: each http
// method is a row whose SHA-256 two public sources state alike, and each such
// row has its method. Nothing here reaches a release host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "assets/assets.h"
#include "catalog/loader.h"
#include "support.h"
#include "util/text.h"

namespace jev::test {
namespace {

// One row of the facts file; bin_path is empty when the file holds "-".
struct Fact {
  std::string id, version, platform, url, format, binPath, sha256, status, source1, source2;
  bool verified() const { return status == "verified"; }
};

using Key = std::tuple<std::string, std::string, std::string>;  // id, version, platform

const char* const kColumns = "id\tversion\tplatform\turl\tformat\tbin_path\tsha256\tstatus\tsource1\tsource2";

// The rows of the file, each with its ten columns; a bad line fails the test.
std::vector<Fact> readFacts() {
  // EXPECT, not ASSERT, is used because the function returns a value; a missing file is recorded
  // as a failure and then yields no rows.
  std::ifstream in(JEV_RELEASE_FACTS);
  EXPECT_TRUE(in) << JEV_RELEASE_FACTS;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, kColumns);
  std::vector<Fact> facts;
  while (std::getline(in, line)) {
    std::vector<std::string> c = util::split(line, "\t");
    // A row without ten columns is recorded as a failure and skipped, so the remaining rows are
    // still checked.
    if (c.size() != 10) {
      ADD_FAILURE() << "not ten columns: " << line;
      continue;
    }
    facts.push_back({c[0], c[1], c[2], c[3], c[4], c[5] == "-" ? "" : c[5], c[6], c[7], c[8], c[9]});
  }
  return facts;
}

// Keys rows by tool id, version and platform; a duplicate fails the test and the first row is
// kept.
std::map<Key, Fact> byKey(const std::vector<Fact>& facts) {
  std::map<Key, Fact> out;
  for (const Fact& f : facts) {
    EXPECT_TRUE(out.emplace(Key{f.id, f.version, f.platform}, f).second)
        << "two rows for " << f.id << " " << f.version << " " << f.platform;
  }
  return out;
}

std::vector<catalog::Tool> starterCatalog() {
  // The catalog comes from the embedded asset tree; on a load error the failure is recorded and an
  // empty list is returned.
  auto tools = catalog::LoadToolsFromFS(assets::tree(), "catalog");
  EXPECT_TRUE(tools) << tools.error().message();
  return tools ? *tools : std::vector<catalog::Tool>{};
}

bool isSha256(const std::string& s) {
  // Only lowercase hex passes, so a hash in uppercase digits fails.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ReleaseFactsTest, EachRowIsWellFormedAndAVerifiedOneNamesTwoSources) {
  std::vector<Fact> facts = readFacts();
  ASSERT_FALSE(facts.empty());
  const std::set<std::string> platforms{"linux-amd64", "linux-arm64", "darwin-amd64", "darwin-arm64"};
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.id + " " + f.version + " " + f.platform);
    EXPECT_TRUE(catalog::matchesToolIDPattern(f.id));
    EXPECT_TRUE(platforms.contains(f.platform));
    EXPECT_TRUE(f.url.starts_with("https://")) << f.url;
    EXPECT_TRUE(isSha256(f.sha256)) << f.sha256;
    EXPECT_TRUE(catalog::checkArchiveKeys(f.format, f.binPath)) << f.format << " " << f.binPath;
    EXPECT_TRUE(f.status == "verified" || f.status == "unverified") << f.status;
    // An unverified row needs no sources; a verified one needs two different https sources.
    if (!f.verified()) continue;
    EXPECT_TRUE(f.source1.starts_with("https://")) << f.source1;
    EXPECT_TRUE(f.source2.starts_with("https://")) << f.source2;
    EXPECT_NE(f.source1, f.source2) << "two independent sources";
  }
  // Called only for its duplicate check; the map is discarded.
  byKey(facts);  // one row per tool, version and platform
}

// Every download is a verified row's, to the letter; downloads come before the
// package managers they fall back to, and a version other than the default
// holds nothing but downloads (its platform's verified release).
TEST(ReleaseFactsTest, EveryDownloadInTheStarterCatalogIsAVerifiedRow) {
  const std::map<Key, Fact> facts = byKey(readFacts());
  size_t downloads = 0;
  for (const catalog::Tool& tool : starterCatalog()) {
    // The default version is compared by address below, so it is a pointer into tool.Versions.
    const catalog::ToolVersion* latest = tool.GetDefaultVersion();
    for (const catalog::ToolVersion& v : tool.Versions) {
      // Once a method that is not http is seen in a version, any later http method fails the
      // "downloads come first" rule.
      bool fallbacks = false;
      for (const catalog::InstallMethod& m : v.InstallMethods) {
        SCOPED_TRACE(tool.ID + "@" + v.Version + " " + m.Type + " " + m.URL);
        if (m.Type != "http") {
          fallbacks = true;
          EXPECT_EQ(&v, latest) << "only the default version falls back to package managers";
          continue;
        }
        ++downloads;
        EXPECT_FALSE(fallbacks) << "downloads come first";
        // An http method must name exactly one platform, so one row can describe it.
        ASSERT_EQ(m.Platforms.size(), 1u) << "one download per platform";
        auto fact = facts.find(Key{tool.ID, v.Version, m.Platforms[0]});
        ASSERT_NE(fact, facts.end()) << "no row states this download";
        EXPECT_TRUE(fact->second.verified()) << "a hash one source alone states";
        EXPECT_EQ(m.URL, fact->second.url);
        EXPECT_EQ(m.SHA256, fact->second.sha256);
        EXPECT_EQ(m.Format, fact->second.format);
        EXPECT_EQ(m.BinPath, fact->second.binPath);
        EXPECT_TRUE(m.BubbleCompat);
        EXPECT_FALSE(m.BinaryName.empty());
      }
    }
  }
  EXPECT_GT(downloads, 0u);
}

TEST(ReleaseFactsTest, EveryVerifiedRowHasItsDownload) {
  std::map<Key, int> methods;
  for (const catalog::Tool& tool : starterCatalog()) {
    for (const catalog::ToolVersion& v : tool.Versions) {
      for (const catalog::InstallMethod& m : v.InstallMethods) {
        for (const std::string& p : m.Platforms) {
          // Counts http methods per tool, version and platform; operator[] below yields 0 for a
          // key with no method.
          if (m.Type == "http") ++methods[Key{tool.ID, v.Version, p}];
        }
      }
    }
  }
  for (const Fact& f : readFacts()) {
    if (!f.verified()) continue;
    const Key key{f.id, f.version, f.platform};
    // Each verified row needs exactly one download, neither missing nor repeated.
    EXPECT_EQ(methods[key], 1) << f.id << " " << f.version << " " << f.platform;
  }
}

// scripts/check-catalog.sh, on a catalog of one good download and one of
// each fault; --no-apt leaves apt's lists out of it.
TEST(CheckCatalogScriptTest, NamesEveryFaultyDownload) {
  TempDir dir;
  const std::string sha(64, 'a');
  // Each tool has one http method built from the given lines, followed by a brew method that the
  // script does not report.
  auto tool = [&](const std::string& id, const std::string& method) {
    dir.write("catalog/" + id + ".yaml", "id: " + id + "\nname: " + id +
                                             "\nversions:\n  - version: \"1\"\n    install_methods:\n"
                                             "      - type: http\n        platforms: [linux-amd64]\n" +
                                             method + "      - type: brew\n        package: " + id + "\n");
  };
  tool("good", "        url: https://example.org/good.tar.gz\n        sha256: " + sha + "\n");
  tool("plain", "        url: http://example.org/plain\n        sha256: " + sha + "\n        format: raw\n");
  tool("short", "        url: https://example.org/short.zip\n        sha256: abc\n");
  tool("zeros", "        url: https://example.org/zeros.zip\n        sha256: " + std::string(64, '0') + "\n");
  tool("unknown", "        url: https://example.org/u.rar\n        sha256: " + sha + "\n        format: rar\n");
  tool("unnamed", "        url: https://example.org/unnamed\n        sha256: " + sha + "\n");
  // --no-apt leaves apt's package lists out of the check.
  RunResult r = run(JEV_CHECK_CATALOG, {"--no-apt", dir.sub("catalog")});
  EXPECT_EQ(r.code, 1) << r.err;
  const std::string c = dir.sub("catalog/");
  // One line per faulty file, in file-name order; good.yaml gives no line and the exit code is 1.
  EXPECT_EQ(r.out, c + "plain.yaml: http://example.org/plain: not an https URL\n" + c +
                       "short.yaml: https://example.org/short.zip: sha256 \"abc\" is not 64 hex digits\n" + c +
                       "unknown.yaml: https://example.org/u.rar: unknown format \"rar\"\n" + c +
                       "unnamed.yaml: https://example.org/unnamed: no format, and the URL names none\n" + c +
                       "zeros.yaml: https://example.org/zeros.zip: sha256 is the placeholder of zeros\n");

  // With the faulty files gone, only good's download is left, so the script exits 0 and counts one
  // download.
  for (const char* bad : {"plain", "short", "unknown", "unnamed", "zeros"}) {
    std::filesystem::remove(c + bad + ".yaml");
  }
  r = run(JEV_CHECK_CATALOG, {"--no-apt", dir.sub("catalog")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1 downloads, each with an https URL, a SHA-256 and a known format\n");
}

}  // namespace
}  // namespace jev::test
