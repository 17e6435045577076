/*
 * Checks how a parsed Tool chooses among its versions and install methods. Each test builds a Tool
 * from inline YAML through parse, then asks for the default version, a version by major number,
 * the installed versions, the methods for a platform and the bundle for a platform. Lookups that
 * return pointers are compared with addresses in Versions. An empty Tool{} covers the case with no
 * versions, where they yield null or a false result.
 */
#include <gtest/gtest.h>

#include "catalog/loader.h"
#include "catalog/tool.h"

namespace jev::catalog {
namespace {

// On a parse error the test records a failure but goes on with an empty Tool, so later checks run
// against no versions instead of crashing.
Tool parse(const std::string& yaml) {
  auto tool = parseTool(yaml);
  EXPECT_TRUE(tool) << tool.error().message();
  return tool.value_or(Tool{});
}

TEST(SelectionTest, DefaultVersionIsTheMarkedOneElseTheFirstListed) {
  // Neither entry sets is_latest, so the default falls back to the first listed, '1.0', even
  // though '9.0' has the higher major version.
  Tool unmarked = parse("versions: [{version: '1.0', major_version: 1}, {version: '9.0', major_version: 9}]");
  ASSERT_NE(unmarked.GetDefaultVersion(), nullptr);
  EXPECT_EQ(unmarked.GetDefaultVersion()->Version, "1.0");
  // The result is an address inside Versions, not a separate object.
  EXPECT_EQ(unmarked.GetDefaultVersion(), &unmarked.Versions[0]) << "refers into the list";

  Tool marked = parse("versions: [{version: '1.0'}, {version: '2.0', is_latest: true}]");
  EXPECT_EQ(marked.GetDefaultVersion()->Version, "2.0");
  EXPECT_EQ(Tool{}.GetDefaultVersion(), nullptr);
}

TEST(SelectionTest, VersionByMajorIsTheFirstMatch) {
  Tool t = parse(
      "versions: [{version: '2.3.4', major_version: 2}, {version: '2.9', major_version: 2}, {version: '3.0', "
      "major_version: 3}]");
  // Both of the first two entries have major 2, and list order decides: '2.3.4' comes before
  // '2.9'.
  EXPECT_EQ(t.GetVersionByMajor(2)->Version, "2.3.4");
  EXPECT_EQ(t.GetVersionByMajor(3), &t.Versions[2]);
  EXPECT_EQ(t.GetVersionByMajor(4), nullptr);
}

TEST(SelectionTest, InstalledVersionsAreCopiesInOrder) {
  // Only a and c set installed, and the result keeps their list order.
  Tool t = parse("versions: [{version: a, installed: true}, {version: b}, {version: c, installed: true}]");
  auto installed = t.GetAllInstalledVersions();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].Version, "a");
  EXPECT_EQ(installed[1].Version, "c");
}

// Version 1.0 is the default through is_latest and has binaries for two platforms plus two methods
// for darwin-arm64 only. 0.9 offers just cargo on linux-arm64, so default and non-default versions
// can be told apart.
const char* const kTwoVersions = R"(
versions:
  - version: '1.0'
    is_latest: true
    binaries:
      linux-amd64: {url: https://bin/one, sha256: aa, size: 7}
      darwin-arm64: {url: https://bin/mac, sha256: bb, size: 8}
    install_methods:
      - {type: apt, platforms: [darwin-arm64], bubble_compatible: false}
      - {type: pip, platforms: [darwin-arm64], bubble_compatible: true}
  - version: '0.9'
    install_methods:
      - {type: cargo, platforms: [linux-arm64]}
)";

TEST(SelectionTest, MethodsForPlatformFiltersByPlatformAndBubble) {
  Tool t = parse(kTwoVersions);
  const ToolVersion& v = t.Versions[0];
  auto all = v.MethodsForPlatform("darwin-arm64", false);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Type, "apt");
  // With the bubble flag set, apt is dropped because it is marked bubble_compatible false, which
  // leaves pip.
  auto bubble = v.MethodsForPlatform("darwin-arm64", true);
  ASSERT_EQ(bubble.size(), 1u);
  EXPECT_EQ(bubble[0].Type, "pip");
  EXPECT_TRUE(v.MethodsForPlatform("linux-amd64", false).empty()) << "binaries are not methods";
  EXPECT_TRUE(v.MethodsForPlatform("Darwin-arm64", false).empty()) << "keys compare byte for byte";
}

TEST(SelectionTest, BundleForPlatformPrefersMethodsThenBinaries) {
  Tool t = parse(kTwoVersions);
  // The default version has no method for linux-amd64, so the bundle is built from its binaries
  // entry: type http, the requested platform alone, and url, sha256 and size copied over.
  auto fromBinary = t.GetBundleForPlatform("linux-amd64");
  ASSERT_TRUE(fromBinary);
  EXPECT_EQ(fromBinary->Type, "http");
  EXPECT_EQ(fromBinary->Platforms, (std::vector<std::string>{"linux-amd64"}));
  EXPECT_EQ(fromBinary->URL, "https://bin/one");
  EXPECT_EQ(fromBinary->SHA256, "aa");
  EXPECT_EQ(fromBinary->Size, 7);
  EXPECT_FALSE(fromBinary->BubbleCompat);

  auto fromMethod = t.GetBundleForPlatform("darwin-arm64");
  ASSERT_TRUE(fromMethod);
  EXPECT_EQ(fromMethod->Type, "apt") << "a matching method wins over the binary";

  // Availability looks at every version, so 0.9's cargo method counts here even though the bundle
  // lookup below ignores it.
  EXPECT_TRUE(t.IsAvailableOnPlatform("linux-arm64")) << "served by a non-default version";
  EXPECT_FALSE(t.GetBundleForPlatform("linux-arm64")) << "only the default version counts";
  EXPECT_FALSE(t.IsAvailableOnPlatform("darwin-amd64"));
  EXPECT_FALSE(Tool{}.GetBundleForPlatform("linux-amd64"));
}

TEST(SelectionTest, PlatformMatchAndMethodTypes) {
  EXPECT_TRUE(platformMatch({"linux-amd64", "linux-arm64"}, "linux-arm64"));
  // An empty platform list matches nothing.
  EXPECT_FALSE(platformMatch({}, "linux-arm64"));
  EXPECT_EQ(knownMethodTypes(), (std::vector<std::string>{"http", "apt", "brew", "pip", "cargo"}));
}

}  // namespace
}  // namespace jev::catalog
