/*
 * Checks how tool files become Tool records. It covers which files a directory walk picks and in
 * what order, that every field is read, and the exact wording of each validation, parse, read and
 * walk error. Further tests cover the single-path-element rule for binary and link names, archive
 * formats and bin paths, a parallel load over many files, limits against hostile YAML, and the
 * embedded-tree loader with its own message wording. toolYaml builds a tool with only an id and a
 * name plus any extra text; ids() reduces a result to its ids in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "assets/assets.h"
#include "catalog/loader.h"
#include "support.h"
#include "util/error.h"
#include "util/text.h"

namespace jev::catalog {
namespace {

using test::TempDir;

std::string toolYaml(const std::string& id, const std::string& extra = "") {
  return "id: " + id + "\nname: " + id + " tool\n" + extra;
}

std::vector<std::string> ids(const std::vector<Tool>& tools) {
  std::vector<std::string> out;
  for (const Tool& t : tools) out.push_back(t.ID);
  return out;
}

// Any of the broken files, if read, would fail the load. So only lowercase .yaml files count, and
// template.yaml, example.yaml and names starting with an underscore are skipped.
TEST(LoadToolsFromDirTest, SelectsYamlFilesInWalkOrder) {
  TempDir t;
  t.write("catalog/sub/b.yaml", toolYaml("b"));
  t.write("catalog/a.yaml", toolYaml("a"));
  t.write("catalog/template.yaml", "broken: [");
  t.write("catalog/example.yaml", "broken: [");
  t.write("catalog/_draft.yaml", "broken: [");
  t.write("catalog/c.yml", "broken: [");
  t.write("catalog/D.YAML", "broken: [");
  t.write("catalog/README.md", "# tools");
  t.write("catalog/.hidden/h.yaml", toolYaml("h"));
  auto tools = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_TRUE(tools) << tools.error().message();
  // Hidden directories are walked too. Names come in byte order, so .hidden sorts before a.yaml,
  // which sorts before sub.
  EXPECT_EQ(ids(*tools), (std::vector<std::string>{"h", "a", "b"}));
}

// With enough files the load runs on every core; the tools still come in
// walk order, and the failure reported is the first in walk order, not the
// first a thread happened to finish.
TEST(LoadToolsFromDirTest, ParallelLoadKeepsWalkOrderAndTheFirstFailure) {
  size_t threads = std::max(2u, std::thread::hardware_concurrency());
  // That is 128 files per thread, for at least two threads; eight cores give 1024 files.
  size_t n = 64 * threads * 2;
  TempDir t;
  std::vector<std::string> want;
  for (size_t i = 0; i < n; ++i) {
    // Zero-padding makes the byte order of names match the numeric order, so want is the walk
    // order.
    std::string id = fmt::format("tool-{:05}", i);
    t.write("catalog/" + id + ".yaml", toolYaml(id));
    want.push_back(id);
  }
  auto tools = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(ids(*tools), want);

  // A broken file early in the walk and a repeated id near its end: the
  // broken file is reported; once it is mended, the repeated id is.
  t.write("catalog/tool-00100.yaml", "id: [broken");
  // The file near the end redefines tool-00001, making a duplicate late in the walk.
  t.write(fmt::format("catalog/tool-{:05}.yaml", n - 3), toolYaml("tool-00001"));
  auto failed = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_FALSE(failed);
  // The broken file is named even though the later duplicate is present as well.
  EXPECT_TRUE(failed.error().message().starts_with("parse " + t.sub("catalog/tool-00100.yaml") + ": "))
      << failed.error().message();
  t.write("catalog/tool-00100.yaml", toolYaml("tool-00100"));
  failed = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("tool-00001"), std::string::npos) << failed.error().message();
}

TEST(LoadToolsFromDirTest, ReadsEveryField) {
  TempDir t;
  t.write("catalog/nmap.yaml", R"(id: nmap
name: Nmap
description: Network scanner
category: security
tags: [network, scan]
unknown_key: ignored
versions:
  - version: "7.94"
    major_version: 7
    is_latest: true
    release_date: 2023-05-19
    binaries:
      linux-amd64: {url: "https://example.invalid/n.tgz", sha256: ABC, size: 42}
    install_methods:
      - type: apt
        platforms: [linux-amd64, linux-arm64]
        bubble_compatible: false
        package: nmap-pkg
        binary_name: nmap-bin
        data_dirs: [share/nmap]
      - type: http
        platforms: [linux-amd64]
        bubble_compatible: true
        url: https://example.invalid/n.tgz
        sha256: abc
        size: 1024
        pgp_key_url: https://example.invalid/k.asc
        pgp_sig_url: https://example.invalid/n.sig
---
id: second-document-ignored
)");
  // The unknown key is ignored and the second YAML document is not read, so exactly one tool
  // results.
  auto tools = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_TRUE(tools) << tools.error().message();
  ASSERT_EQ(tools->size(), 1u);
  const Tool& tool = tools->front();
  EXPECT_EQ(tool.Description, "Network scanner");
  EXPECT_EQ(tool.Category, "security");
  EXPECT_EQ(tool.Tags, (std::vector<std::string>{"network", "scan"}));
  ASSERT_EQ(tool.Versions.size(), 1u);
  const ToolVersion& v = tool.Versions[0];
  EXPECT_EQ(v.Version, "7.94");
  EXPECT_EQ(v.MajorVersion, 7);
  EXPECT_TRUE(v.IsLatest);
  // An unquoted date is kept as its literal text.
  EXPECT_EQ(v.ReleaseDate, "2023-05-19");
  EXPECT_EQ(v.Binaries.at("linux-amd64").Size, 42);
  ASSERT_EQ(v.InstallMethods.size(), 2u);
  EXPECT_EQ(v.InstallMethods[0].Package, "nmap-pkg");
  EXPECT_EQ(v.InstallMethods[0].BinaryName, "nmap-bin");
  EXPECT_EQ(v.InstallMethods[0].DataDirs, (std::vector<std::string>{"share/nmap"}));
  EXPECT_EQ(v.InstallMethods[1].PGPSigURL, "https://example.invalid/n.sig");
  EXPECT_TRUE(v.InstallMethods[1].BubbleCompat);
  EXPECT_EQ(v.InstallMethods[1].Size, 1024);
}

// Each case is one file in an otherwise good catalog; the load must fail as a
// whole with exactly this message (%s stands for the file's path).
TEST(LoadToolsFromDirTest, ErrorTexts) {
  // The cases fix the order of checks. A blank id counts as missing, and per-method errors win
  // over the tool-wide count of is_latest versions.
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
  } cases[] = {
      {"empty file", "", "parse %s: missing required field 'id'"},
      {"blank id", "id: '  '\nname: x\n", "parse %s: missing required field 'id'"},
      {"capital letter", toolYaml("Nmap"),
       "parse %s: tool id \"Nmap\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"},
      {"inner blank", "id: 'a b'\nname: x\n",
       "parse %s: tool id \"a b\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"},
      {"leading blank", "id: ' nmap'\nname: x\n",
       "parse %s: tool id \" nmap\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"},
      {"leading hyphen", toolYaml("-nmap"),
       "parse %s: tool id \"-nmap\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"},
      {"missing name", "id: nmap\n", "parse %s: tool \"nmap\": missing required field 'name'"},
      {"missing version", toolYaml("nmap", "versions:\n  - version: '1'\n  - major_version: 2\n"),
       "parse %s: tool \"nmap\": version[1]: missing required field 'version'"},
      {"unknown type in capitals",
       toolYaml("nmap", "versions:\n  - version: '1'\n    install_methods:\n      - type: HTTP\n"),
       "parse %s: tool \"nmap\" version \"1\": install_methods[0]: unknown type \"HTTP\""},
      {"http without url or platforms",
       toolYaml("nmap", "versions:\n  - version: '1'\n    install_methods:\n      - type: http\n"),
       "parse %s: tool \"nmap\" version \"1\": install_methods[0]: http method requires a url"},
      {"no platforms",
       toolYaml("nmap", "versions:\n  - version: '1'\n    install_methods:\n      - {type: apt, platforms: []}\n"),
       "parse %s: tool \"nmap\" version \"1\": install_methods[0]: at least one platform is required"},
      {"two latest",
       toolYaml("nmap", "versions:\n  - {version: '1', is_latest: true}\n  - {version: '2', is_latest: true}\n"),
       "parse %s: tool \"nmap\": more than one version has is_latest: true"},
      {"bad method beats two latest",
       toolYaml("nmap",
                "versions:\n  - {version: '1', is_latest: true}\n  - {version: '2', is_latest: true}\n"
                "  - version: '3'\n    install_methods: [{type: pip}]\n"),
       "parse %s: tool \"nmap\" version \"3\": install_methods[0]: at least one platform is required"},
      {"wrong kind", toolYaml("nmap", "versions:\n  - version: '1'\n    major_version: {a: 1}\n"),
       "parse %s: yaml: invalid document:\n  line 5: expected a whole number, found a mapping"},
      {"syntax", "id: [nmap\n", "parse %s: yaml: line 2: did not find expected ',' or ']'"},
  };
  // The good file sorts before b.yaml, so the failure comes after a successful parse.
  for (const Case& c : cases) {
    TempDir t;
    t.write("catalog/a-good.yaml", toolYaml("good"));
    std::string path = t.write("catalog/b.yaml", c.yaml);
    auto tools = LoadToolsFromDir(t.sub("catalog"));
    ASSERT_FALSE(tools) << c.name;
    std::string want = c.want;
    want.replace(want.find("%s"), 2, path);
    EXPECT_EQ(tools.error().message(), want) << c.name;
  }
}

// The backends write a file named binary_name into the tool's bin, and the
// adapter a link named link_name into the data root's bin: each must be one
// path element, whatever the method.
TEST(LoadToolsFromDirTest, BinaryNamesAreOnePathElement) {
  // The last name has an embedded NUL and is built with an explicit length so it is not cut at the
  // NUL.
  for (std::string bad : {std::string("../../x"), std::string(".."), std::string("."), std::string("bin/x"),
                          std::string("/usr/bin/x"), std::string("x\0y", 3)}) {
    for (const char* type : {"pip", "apt", "brew", "cargo", "http"}) {
      for (std::string key : {"binary_name", "link_name"}) {
        // The URL is set so that http's own url rule does not fail first.
        InstallMethod m{.Type = type, .Platforms = {"linux-amd64"}, .URL = "https://example.invalid/x.tgz"};
        (key == "binary_name" ? m.BinaryName : m.LinkName) = bad;
        auto st = validateInstallMethod("nmap", "1", 2, m);
        ASSERT_FALSE(st) << type << " " << key << " " << bad;
        EXPECT_EQ(st.error().message(), "tool \"nmap\" version \"1\": install_methods[2]: invalid " + key + " " +
                                            util::goQuote(bad) + ": must be a single path element");
      }
    }
  }
  // Empty names pass. Dots are refused only as a whole name, so .hidden and x..y pass.
  for (const char* good : {"", "nmap", ".hidden", "x..y"}) {
    EXPECT_TRUE(validateInstallMethod(
        "nmap", "1", 0, {.Type = "pip", .Platforms = {"linux-amd64"}, .BinaryName = good, .LinkName = good}))
        << good;
  }
  TempDir t;
  std::string path = t.write("catalog/x.yaml", toolYaml("x",
                                                        "versions:\n  - version: '1'\n    install_methods:\n"
                                                        "      - {type: pip, platforms: [linux-amd64], "
                                                        "binary_name: \"../../x\"}\n"));
  auto tools = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message(), "parse " + path +
                                         ": tool \"x\" version \"1\": install_methods[0]: invalid binary_name "
                                         "\"../../x\": must be a single path element");
}

// How a release is unpacked and where its executable lies: `format` names
// one of the known formats, `bin_path` a path that stays inside the
// unpacked tree, on a method and on a binary alike.
TEST(LoadToolsFromDirTest, ArchiveFormatsAndBinPaths) {
  auto tool = parseTool(R"(id: esbuild
name: esbuild
versions:
  - version: '0.19.5'
    binaries:
      linux-amd64: {url: "https://h/esbuild-0.19.5.tgz", sha256: s, format: tgz, bin_path: package/bin/esbuild}
    install_methods:
      - {type: http, platforms: [linux-arm64], url: "https://h/dl?arch=arm64", format: raw}
)");
  ASSERT_TRUE(tool) << tool.error().message();
  const ToolVersion& v = tool->Versions[0];
  EXPECT_EQ(v.Binaries.at("linux-amd64").Format, "tgz");
  EXPECT_EQ(v.Binaries.at("linux-amd64").BinPath, "package/bin/esbuild");
  EXPECT_EQ(v.InstallMethods[0].Format, "raw");
  EXPECT_TRUE(validateTool(*tool));
  // The bundle for a platform carries the binary's format and bin_path.
  auto fromBinary = tool->GetBundleForPlatform("linux-amd64");
  ASSERT_TRUE(fromBinary);
  EXPECT_EQ(fromBinary->Format, "tgz");
  EXPECT_EQ(fromBinary->BinPath, "package/bin/esbuild");

  // A bin_path may start with ./ and contain .. inside a name, but must be relative and free of ..
  // elements. A raw or gz download takes no bin_path at all, since it is the executable itself.
  struct Case {
    std::string format, binPath, want;  // want empty: valid
  } cases[] = {
      {"tar.xz", "tool-1.2.3-linux-x64/tool", ""},
      {"zst", "", ""},
      {"", "./bin/x..y", ""},
      {"rar", "",
       "format \"rar\": must be one of tar.gz, tgz, tar.bz2, tbz2, tar.xz, txz, tar.zst, tzst, zip, gz, "
       "xz, zst, raw"},
      {"TGZ", "",
       "format \"TGZ\": must be one of tar.gz, tgz, tar.bz2, tbz2, tar.xz, txz, tar.zst, tzst, zip, gz, "
       "xz, zst, raw"},
      {"", "/usr/bin/x", "bin_path \"/usr/bin/x\": must be a path relative to the unpacked archive"},
      {"", "package/../../x", "bin_path \"package/../../x\": must stay inside the unpacked archive (no \"..\")"},
      {"", "..", "bin_path \"..\": must stay inside the unpacked archive (no \"..\")"},
      {"raw", "tool", "bin_path \"tool\": a raw download is the executable itself and becomes bin/<binary_name>"},
      {"gz", "x/tool", "bin_path \"x/tool\": a gz download is the executable itself and becomes bin/<binary_name>"},
  };
  // Each case is checked on an install method and on a binary, with the same reason under a
  // different prefix.
  for (const Case& c : cases) {
    InstallMethod m{.Type = "http", .Platforms = {"linux-amd64"}, .URL = "u", .Format = c.format, .BinPath = c.binPath};
    auto st = validateInstallMethod("x", "1", 0, m);
    ToolVersion bad{.Version = "1",
                    .Binaries = {{"linux-amd64", {.URL = "u", .Format = c.format, .BinPath = c.binPath}}}};
    auto fromBin = validateTool({.ID = "x", .Name = "x", .Versions = {bad}});
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_TRUE(fromBin) << fromBin.error().message();
      continue;
    }
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().message(), "tool \"x\" version \"1\": install_methods[0]: " + c.want);
    ASSERT_FALSE(fromBin) << c.want;
    EXPECT_EQ(fromBin.error().message(), "tool \"x\" version \"1\": binaries[\"linux-amd64\"]: " + c.want);
  }
}

// Matching is on an exact lowercase suffix after a non-empty stem. Anything after the suffix, such
// as a query string, gives no format, and a.tar or a.bz2 are not formats here.
TEST(ArchiveFormatTest, TheFormatANameEndsIn) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"a.tar.gz", "tar.gz"},
               {"a.tgz", "tgz"},
               {"a.tar.bz2", "tar.bz2"},
               {"a.tbz2", "tbz2"},
               {"a.tar.xz", "tar.xz"},
               {"a.txz", "txz"},
               {"a.tar.zst", "tar.zst"},
               {"a.tzst", "tzst"},
               {"a.zip", "zip"},
               {"a.gz", "gz"},
               {"a-linux.xz", "xz"},
               {"a.zst", "zst"},
               {"a", ""},
               {"a.TGZ", ""},
               {"a.tar", ""},
               {".gz", ""},
               {"a.bz2", ""},
               {"a.tgz?x=1", ""}};
  for (const Case& c : cases) EXPECT_EQ(archiveFormatOf(c.name), c.want) << c.name;
  EXPECT_TRUE(isSingleFileFormat("raw"));
  EXPECT_FALSE(isSingleFileFormat("tar.xz"));
}

// A leading digit and a trailing hyphen both fit the pattern.
TEST(LoadToolsFromDirTest, IdsThatPassThePattern) {
  for (const char* id : {"7zip", "nmap-", "a", "john-the-ripper"}) {
    Tool tool;
    tool.ID = id;
    tool.Name = "x";
    EXPECT_TRUE(validateTool(tool)) << id;
  }
}

// The path earlier in walk order is named first: a.yaml comes before the z directory.
TEST(LoadToolsFromDirTest, DuplicateIdNamesTheEarlierPathFirst) {
  TempDir t;
  t.write("catalog/a.yaml", toolYaml("dup"));
  t.write("catalog/z/a2.yaml", toolYaml("dup"));
  std::string root = t.sub("catalog");
  auto tools = LoadToolsFromDir(root);
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message(),
            "duplicate tool id \"dup\": defined in both " + root + "/a.yaml and " + root + "/z/a2.yaml");
}

TEST(LoadToolsFromDirTest, WalkAndReadErrors) {
  TempDir t;
  auto missing = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_FALSE(missing);
  // A missing root fails at lstat, and isNotExist still recognises the wrapped error.
  EXPECT_EQ(missing.error().message(), "lstat " + t.sub("catalog") + ": no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));

  t.mkdir("catalog");
  // A dangling link named .yaml is still selected, and then fails when opened.
  std::filesystem::create_symlink(t.sub("nowhere.yaml"), t.sub("catalog/dangling.yaml"));
  auto unreadable = LoadToolsFromDir(t.sub("catalog"));
  ASSERT_FALSE(unreadable);
  std::string path = t.sub("catalog/dangling.yaml");
  EXPECT_EQ(unreadable.error().message(), "parse " + path + ": open " + path + ": no such file or directory");
  EXPECT_TRUE(isNotExist(unreadable.error()));
}

// A tool file is read whole, so its size is bounded; hostile nesting and
// aliases are refused by the YAML reader before they cost time or memory.
TEST(LoadToolsFromDirTest, HostileFilesAreRefused) {
  TempDir t;
  std::string path = t.sub("catalog/t.yaml");
  // Each of the nine levels, a through i, repeats the previous one nine times. Full expansion
  // would come to 9^9 (387,420,489) scalars.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b', prev = 'a'; c <= 'i'; ++c, ++prev) {
    bomb += std::string(1, c) + ": &" + c + " [*" + prev;
    for (int i = 1; i < 9; ++i) bomb += std::string(", *") + prev;
    bomb += "]\n";
  }
  struct Case {
    std::string text, message;
  } cases[] = {
      {toolYaml("t", "description: " + std::string(1 << 20, 'd') + "\n"),
       "parse " + path + ": read " + path + ": file exceeds the 1 MiB limit"},
      {toolYaml("t", "tags: " + std::string(5000, '[') + "\n"),
       "parse " + path + ": yaml: line 3: [] and {} nested deeper than 100 levels"},
      {toolYaml("t", bomb), "parse " + path + ": yaml: document contains excessive aliasing"},
      {toolYaml("t", "versions: [{version: \"1.0\\0x\"}]\n"),
       "parse " + path + ": tool \"t\": version \"1.0\\x00x\": holds a control character"},
      {toolYaml("t", "versions: [{version: \"1\\e[2J\"}]\n"),
       "parse " + path + ": tool \"t\": version \"1\\x1b[2J\": holds a control character"},
  };
  // Every case overwrites the same file, so only one bad file exists at a time.
  for (const Case& c : cases) {
    t.write("catalog/t.yaml", c.text);
    auto tools = LoadToolsFromDir(t.sub("catalog"));
    ASSERT_FALSE(tools) << c.message;
    EXPECT_EQ(tools.error().message(), c.message);
  }
}

TEST(LoadToolsFromFSTest, SameRulesWithItsOwnWording) {
  std::string good = toolYaml("good");
  std::string bad = toolYaml("Bad");
  std::string broken = "id: [x\n";
  // _t.yaml is skipped despite its invalid id, and catalog/a/x.yaml comes before catalog/b.yaml.
  util::EmbeddedFS ok({{"catalog/b.yaml", good}, {"catalog/a/x.yaml", "id: x\nname: X\n"}, {"catalog/_t.yaml", bad}});
  auto tools = LoadToolsFromFS(ok, "catalog");
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(ids(*tools), (std::vector<std::string>{"x", "good"}));

  util::EmbeddedFS invalid({{"catalog/b.yaml", bad}});
  // Validation errors name the embedded path without the "parse" prefix that syntax errors carry.
  EXPECT_EQ(LoadToolsFromFS(invalid, "catalog").error().message(),
            "embedded catalog/b.yaml: tool id \"Bad\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)");
  util::EmbeddedFS unparsable({{"catalog/b.yaml", broken}});
  EXPECT_EQ(LoadToolsFromFS(unparsable, "catalog").error().message(),
            "parse embedded catalog/b.yaml: yaml: line 2: did not find expected ',' or ']'");
  util::EmbeddedFS dup({{"catalog/a.yaml", good}, {"catalog/b.yaml", good}});
  EXPECT_EQ(LoadToolsFromFS(dup, "catalog").error().message(),
            "duplicate tool id \"good\": defined in both catalog/a.yaml and catalog/b.yaml");
  // A missing embedded root is reported by name alone, not as an lstat failure.
  EXPECT_EQ(LoadToolsFromFS(ok, "missing").error().message(), "open missing: file does not exist");
}

TEST(LoadToolsFromFSTest, TheBuiltInCatalogLoads) {
  // The tree shipped with the program must itself pass every rule above.
  auto tools = LoadToolsFromFS(assets::tree(), "catalog");
  ASSERT_TRUE(tools) << tools.error().message();
}

}  // namespace
}  // namespace jev::catalog
