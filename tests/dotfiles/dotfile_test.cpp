/*
 * Tests loading Dotfile definitions from a real directory or an embedded tree, including the error
 * text for each kind of bad file. It also covers the helpers that turn a definition into install
 * specs: repository address normalization, merge-strategy parsing, target path expansion and
 * source file lookup. Finally it checks the JSON form of Dotfile and ApplyResult.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "dotfiles/dotfile.h"
#include "support.h"
#include "util/json.h"
#include "util/text.h"

namespace jev::dotfiles {
namespace {

using test::TempDir;

// Only top-level files ending in .yaml load. The .yml file and the subdirectory are skipped, while
// hidden files are kept. Order follows the bytes of the file name, so ".hidden.yaml" sorts before
// "a.yaml" because '.' is lower than 'a'.
TEST(LoadDotfilesTest, TopLevelYamlFilesInByteOrder) {
  TempDir t;
  t.write("dotfiles/a.yaml", "id: a\n");
  t.write("dotfiles/.hidden.yaml", "id: hidden\n");
  t.write("dotfiles/template.yaml", "id: template\n");
  t.write("dotfiles/sub/deep.yaml", "id: deep\n");
  t.write("dotfiles/notes.yml", "id: yml\n");
  auto loaded = LoadDotfilesFromDir(t.sub("dotfiles"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::vector<std::string> ids;
  for (const Dotfile& d : *loaded) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"hidden", "a", "template"}));
  // A missing directory succeeds with an empty list; dereferencing the result would fail if it
  // were an error.
  EXPECT_TRUE(LoadDotfilesFromDir(t.sub("missing"))->empty());
}

TEST(LoadDotfilesTest, ReadsEveryFieldAndReportsBadFiles) {
  TempDir t;
  t.write("d/full.yaml", R"(id: zsh
name: Zsh setup
description: d
tool_id: zsh
version: '2'
files: [.zshrc]
mappings:
  - {source: zshrc, target: .zshrc, merge_strategy: Append}
source_repo: user/dots
source_dir: ./dots
is_curated: true
)");
  auto loaded = LoadDotfilesFromDir(t.sub("d"));
  ASSERT_TRUE(loaded);
  const Dotfile& d = loaded->front();
  EXPECT_EQ(d.Mappings.size(), 1u);
  // The strategy is stored as written ("Append") at load time; lowercasing happens later in
  // parseMergeStrategy.
  EXPECT_EQ(d.Mappings[0].MergeStrategy, "Append");
  EXPECT_TRUE(d.IsCurated);
  // The JSON always carries "installed", false here, even though the YAML never sets it.
  EXPECT_EQ(util::json::marshal(toJson(d)),
            R"({"id":"zsh","name":"Zsh setup","description":"d","tool_id":"zsh","version":"2","files":[".zshrc"],)"
            R"("mappings":[{"source":"zshrc","target":".zshrc","merge_strategy":"Append"}],"source_repo":"user/dots",)"
            R"("source_dir":"./dots","is_curated":true,"installed":false})");

  // Each bad z.yaml is loaded alongside full.yaml, so one bad file fails the whole load and the
  // message names it.
  t.write("d/z.yaml", "name: no id\n");
  EXPECT_EQ(LoadDotfilesFromDir(t.sub("d")).error().message(), "dotfiles: z.yaml: missing required field 'id'");
  t.write("d/z.yaml", "id: [x\n");
  EXPECT_TRUE(LoadDotfilesFromDir(t.sub("d")).error().message().starts_with("dotfiles: parse z.yaml: yaml: line "));
  // z.yaml is made valid again so that the only remaining error is the directory named dir.yaml.
  t.write("d/z.yaml", "id: z\n");
  t.mkdir("d/dir.yaml");
  EXPECT_EQ(LoadDotfilesFromDir(t.sub("d")).error().message(),
            "dotfiles: read dir.yaml: read " + t.sub("d/dir.yaml") + ": is a directory");
}

TEST(LoadDotfilesTest, FromTheBuiltInTree) {
  util::EmbeddedFS fsys({{"dotfiles/b.yaml", "id: b\n"},
                         {"dotfiles/.yaml", "id: short\n"},
                         {"dotfiles/a.yaml", "id: a\n"},
                         {"dotfiles/sub/c.yaml", "id: c\n"}});
  auto loaded = LoadDotfilesFromFS(fsys, "dotfiles");
  ASSERT_TRUE(loaded);
  // The bare ".yaml" entry counts as a file, and it sorts first, which puts b.yaml at index 2.
  ASSERT_EQ(loaded->size(), 3u) << "five characters are enough, and subdirectories are not read";
  EXPECT_EQ((*loaded)[0].ID, "short");
  EXPECT_EQ((*loaded)[2].ID, "b");
  util::EmbeddedFS bad(std::vector<util::EmbeddedFile>{{"dotfiles/x.yaml", "name: x\n"}});
  EXPECT_EQ(LoadDotfilesFromFS(bad, "dotfiles").error().message(),
            "dotfiles: embedded x.yaml: missing required field 'id'");
  // Unlike LoadDotfilesFromDir with a missing directory, a missing embedded directory is an error.
  EXPECT_EQ(LoadDotfilesFromFS(fsys, "nothing").error().message(),
            "dotfiles: read embedded dir nothing: open nothing: file does not exist");
  // The definitions shipped in assets::tree() must all load without error.
  auto builtIn = LoadDotfilesFromFS(assets::tree(), "dotfiles");
  EXPECT_TRUE(builtIn) << builtIn.error().message();
}

TEST(DotfileHelpersTest, NormalizeRepoURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.org/u/r", "https://example.org/u/r"}, {"git@github.com:u/r.git", "git@github.com:u/r.git"},
      {"user/dots", "https://github.com/user/dots"},          {"user/dots.git", "https://user/dots.git"},
      {"gitlab.com/u/r", "https://gitlab.com/u/r"},           {"ssh://git@h/u/r.git", "ssh://git@h/u/r.git"},
      {"--upload-pack=evil", "https://--upload-pack=evil"},
  };
  test::EnvGuard host("JEV_GITHUB_WEB_HOST", std::nullopt);
  for (auto [in, want] : cases) EXPECT_EQ(normalizeRepoURL(in), want) << in;
}

// Other schemes used to get a second one put in front ("https://http://h"),
// which can never clone; they are refused by name instead.
TEST(DotfileHelpersTest, NormalizeRepoURLRefusesOtherSchemes) {
  for (const char* repo : {"http://h/r", "file:///srv/dots", "git://h/r", "ext::sh -c touch% /tmp/x", "HTTPS://h/r"}) {
    auto url = normalizeRepoURL(repo);
    if (std::string_view(repo).find("://") == std::string_view::npos) {
      EXPECT_TRUE(url && url->starts_with("https://")) << repo;
      continue;
    }
    ASSERT_FALSE(url) << repo << " gave " << *url;
    EXPECT_EQ(url.error().message(), "unsupported repository address " + util::goQuote(repo) +
                                         ": use https://, ssh://, git@host:owner/repo or owner/repo");
  }
}

TEST(DotfileHelpersTest, StrategiesTargetsAndSourceFiles) {
  // Known names are matched without regard to case and lowercased. Anything else, including
  // "merge" and the empty string, becomes backup.
  EXPECT_EQ(parseMergeStrategy("Append"), "append");
  EXPECT_EQ(parseMergeStrategy("SKIP"), "skip");
  EXPECT_EQ(parseMergeStrategy("force"), "force");
  EXPECT_EQ(parseMergeStrategy("merge"), "backup");
  EXPECT_EQ(parseMergeStrategy(""), "backup");

  // Absolute targets are kept as they are. Relative ones are joined to home and cleaned, so "//"
  // and "." vanish and ".." goes up from /home/u. A leading "~" is taken literally.
  EXPECT_EQ(expandTarget("/etc/x", "/home/u"), "/etc/x");
  EXPECT_EQ(expandTarget(".config//app/./c", "/home/u"), "/home/u/.config/app/c");
  EXPECT_EQ(expandTarget("~/.bashrc", "/home/u"), "/home/u/~/.bashrc");
  EXPECT_EQ(expandTarget("../escape", "/home/u"), "/home/escape");

  TempDir t;
  // Lookup order, checked as each file is added: root bashrc wins over config/.bashrc, which wins
  // over config/bashrc. The empty string means nothing was found.
  EXPECT_EQ(findSourceFile(t.path(), ".bashrc"), "");
  t.write("config/bashrc", "4");
  EXPECT_EQ(findSourceFile(t.path(), ".bashrc"), t.sub("config/bashrc"));
  t.write("config/.bashrc", "3");
  EXPECT_EQ(findSourceFile(t.path(), ".bashrc"), t.sub("config/.bashrc"));
  t.write("bashrc", "2");
  EXPECT_EQ(findSourceFile(t.path(), ".bashrc"), t.sub("bashrc"));
  t.mkdir(".bashrc");
  EXPECT_EQ(findSourceFile(t.path(), ".bashrc"), t.sub("bashrc")) << "directories do not count";
}

TEST(DotfileHelpersTest, BuildSpecs) {
  TempDir t;
  t.write("src/aliases.sh", "a");
  t.write("src/bashrc", "b");
  // Without mappings, each entry in Files is looked up with findSourceFile. ".bashrc" resolves to
  // src/bashrc, and ".missing" is dropped because no source exists for it.
  Dotfile withFiles{.ID = "d", .Files = {".bashrc", ".missing"}};
  auto specs = buildSpecs(withFiles, t.sub("src"), "/home/u");
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].SourcePath, t.sub("src/bashrc"));
  EXPECT_EQ(specs[0].TargetPath, "/home/u/.bashrc");
  EXPECT_EQ(specs[0].MergeStrategy, "backup");

  // With mappings, Files is ignored. A mapping whose source is absent ("gone") is dropped, and
  // each strategy passes through parseMergeStrategy.
  Dotfile withMappings{
      .ID = "d",
      .Files = {".bashrc"},
      .Mappings = {{"aliases.sh", ".bash_aliases", "Append"}, {"gone", ".x", ""}, {"bashrc", "/abs", "merge"}}};
  specs = buildSpecs(withMappings, t.sub("src"), "/home/u");
  ASSERT_EQ(specs.size(), 2u) << "files are ignored when there are mappings";
  EXPECT_EQ(specs[0].TargetPath, "/home/u/.bash_aliases");
  EXPECT_EQ(specs[0].MergeStrategy, "append");
  EXPECT_EQ(specs[1].TargetPath, "/abs");
  EXPECT_EQ(specs[1].MergeStrategy, "backup");
}

TEST(DotfileJsonTest, ApplyResult) {
  ApplyResult r{.DotfileID = "d"};
  // Empty fields are left out of the JSON.
  EXPECT_EQ(util::json::marshal(toJson(r)), R"({"dotfile_id":"d"})");
  r.ClonedTo = "/c";
  r.Applied = {"/h/.x"};
  r.Err = Error("secret text");
  // An error is written as an empty object, so its message text never reaches the JSON.
  EXPECT_EQ(util::json::marshal(toJson(r)), R"({"dotfile_id":"d","cloned_to":"/c","applied":["/h/.x"],"error":{}})");
}

}  // namespace
}  // namespace jev::dotfiles
