// Importing someone's dotfiles repository: scan, pick, apply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine_fixture.h"
#include "support.h"
#include "util/text.h"

namespace jev::engine {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

// Fixture that imports from local git repositories while the engine asks for remote URLs. The four
// environment guards are members of this class, so they are built after EngineFixture's members;
// that is why `t.sub("remotes")` can be used in their initialisers. They stay set for the whole
// test, so every git run by the engine sees them.
class ImportTest : public EngineFixture {
 protected:
  // https://example.invalid/<name> is read from the local remotes/ folder.
  EnvGuard count{"GIT_CONFIG_COUNT", "1"};
  EnvGuard key{"GIT_CONFIG_KEY_0", "url.file://" + t.sub("remotes") + "/.insteadOf"};
  EnvGuard value{"GIT_CONFIG_VALUE_0", "https://example.invalid/"};
  // Stops git from reading the system-wide config, so only the rewrite above and the user's config
  // apply.
  EnvGuard noSystem{"GIT_CONFIG_NOSYSTEM", "1"};

  void SetUp() override {
    // The "dots" repository holds two plain dotfiles, a script that leaves a marker file in HOME
    // and prints a line, and a script that prints and exits 1. The import tests rely on these four
    // sources.
    test::makeGitRepo(t.sub("remotes/dots"), {{".bashrc", "alias ll='ls -l'\n"},
                                              {"vimrc", "set number\n"},
                                              {"install.sh", "echo ran > \"$HOME/script-ran\"; echo hello\n"},
                                              {"fail.sh", "echo broken; exit 1\n"}});
    // A link inside the repository that points at a device outside it. The scan must not propose
    // it and apply must not place it.
    fs::create_symlink("/dev/zero", t.sub("remotes/dots/.zshrc"));
    // makeGitRepo has already committed the four files, so the link is staged and committed
    // separately; without this commit the clone would not contain `.zshrc`.
    test::git(t.sub("remotes/dots"), {"add", ".zshrc"});
    test::git(t.sub("remotes/dots"), {"commit", "-q", "-m", "a link"});
    test::makeGitRepo(t.sub("remotes/other"), {{".gitconfig", "[user]\n"}});
    // The engine starts only after both repositories exist and the environment guards are in
    // place.
    startEngine();
  }
};

TEST_F(ImportTest, ScanProposesOnlyFilesInsideTheRepository) {
  // The scan clones into the data root; the URL reaches the local "dots" folder through the
  // insteadOf rewrite.
  auto scan = engine->ScanGitDotfiles("https://example.invalid/dots");
  ASSERT_TRUE(scan) << scan.error().message();
  // The working copy is named by process id: for pid 4242 it is
  // `<root>/dotfiles/import-scan-4242`.
  EXPECT_EQ(scan->RepoDir, root + "/dotfiles/import-scan-" + std::to_string(::getpid()));
  std::vector<std::string> sources;
  for (const ScannedDotfileConfig& c : scan->Configs) sources.push_back(c.Source);
  // The list is compared exactly and in order; neither the link `.zshrc` nor `fail.sh` is among
  // the proposals.
  EXPECT_EQ(sources, (std::vector<std::string>{".bashrc", "vimrc", "install.sh"})) << "the link to /dev/zero is not";

  // Another repository in the same process gets a fresh working copy.
  auto other = engine->ScanGitDotfiles("https://example.invalid/other");
  ASSERT_TRUE(other) << other.error().message();
  // A second URL in the same process must not share the first one's working copy.
  EXPECT_NE(other->RepoDir, scan->RepoDir);
  ASSERT_EQ(other->Configs.size(), 1u);
  EXPECT_EQ(other->Configs[0].Source, ".gitconfig");
  auto again = engine->ScanGitDotfiles("https://example.invalid/dots");
  ASSERT_TRUE(again);
  // Scanning the first URL again returns the directory it had before.
  EXPECT_EQ(again->RepoDir, scan->RepoDir) << "the same repository reuses its copy";

  // A URL made only of spaces is rejected as missing, so it is trimmed before the emptiness check.
  EXPECT_EQ(engine->ScanGitDotfiles("   ").error().message(), "engine: scan git dotfiles: repo URL is required");
}

TEST_F(ImportTest, ApplyPlacesFilesRunsScriptsAndReportsFailures) {
  auto scan = engine->ScanGitDotfiles("https://example.invalid/dots");
  ASSERT_TRUE(scan) << scan.error().message();
  // Starts from the scan's own proposals, in their order, so `chosen[0]` is `.bashrc`.
  std::vector<ScannedDotfileConfig> chosen = scan->Configs;
  // The strategy is written with a capital letter; the check below still finds the JEV block that
  // an append writes.
  chosen[0].MergeStrategy = "Append";
  // A source that climbs out of the repository toward a system file. The fields are name, source,
  // target, strategy, and a flag that is true only for an entry run as a script.
  chosen.push_back({"Escape", "../../../../etc/passwd", ".stolen", "backup", false});
  // Names the link to /dev/zero directly, although the scan left it out.
  chosen.push_back({"Link", ".zshrc", ".zshrc", "backup", false});
  auto applied = engine->ApplyImportedDotfiles(scan->RepoDir, chosen);
  ASSERT_TRUE(applied) << applied.error().message();
  // Placed files are reported by their full target under home, and the script by its source name;
  // `vimrc` lands at `home/.vimrc`.
  EXPECT_EQ(applied->Applied, (std::vector<std::string>{home + "/.bashrc", home + "/.vimrc", "install.sh"}));
  EXPECT_NE(test::readFileOrEmpty(home + "/.bashrc").find("# ===== JEV Configuration"), std::string::npos)
      << "append, whatever its case";
  // The script ran with HOME set to the fixture's home, so its marker file is there.
  EXPECT_EQ(test::readFileOrEmpty(home + "/script-ran"), "ran\n");
  // The call as a whole succeeds, but the refused entries are reported through `Err`.
  ASSERT_TRUE(applied->Err) << "a failed entry is not a success";
  EXPECT_FALSE(fs::exists(home + "/.stolen"));
  EXPECT_FALSE(fs::exists(home + "/.zshrc"));

  // An absolute target under home is accepted. The script is flagged true with strategy "skip",
  // and it fails.
  auto failing =
      engine->ApplyImportedDotfiles(scan->RepoDir, {{"Vim config", "vimrc", home + "/abs-target", "backup", false},
                                                    {"Install script", "fail.sh", "fail.sh", "skip", true}});
  // A failing script turns the whole call into an error, unlike a refused file entry.
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().message().starts_with("engine: apply imported dotfiles: script fail.sh: exit status 1"));
  // The entry applied before the failing script is not rolled back.
  EXPECT_EQ(test::readFileOrEmpty(home + "/abs-target"), "set number\n") << "what came before stays";
  auto lines = log->lines();
  // The log keeps the exit status together with the script's output "broken".
  EXPECT_NE(std::find(lines.begin(), lines.end(), "script fail.sh failed: exit status 1\nbroken\n"), lines.end());

  // A directory given only as a space is treated as missing.
  EXPECT_EQ(engine->ApplyImportedDotfiles(" ", {}).error().message(),
            "engine: apply imported dotfiles: repo dir is required");
  // A directory that does not exist is named in the error, followed by the reason.
  EXPECT_TRUE(engine->ApplyImportedDotfiles(t.sub("none"), {})
                  .error()
                  .message()
                  .starts_with("engine: apply imported dotfiles: repo dir " + t.sub("none") + ": "));
}

// A local directory (or a clone) whose file is a link to a secret elsewhere,
// reached by an absolute link, a relative one climbing out, or through a
// linked directory: `config install --map` places none of them.
TEST_F(EngineFixture, MappingsTakeOnlyFilesInsideTheRepository) {
  startEngine();
  // The secret lives beside the repository, not inside it.
  std::string secret = t.write("secret/id_rsa", "PRIVATE KEY\n");
  std::string repo = t.mkdir("repo");
  t.write("repo/real.sh", "alias ll='ls -l'\n");
  std::string climb;  // "../" once per element of the repository's path: the root
  // For repo `/tmp/abc/repo` there are three slashes, so `climb` is `../../../`. Resolved from
  // inside `repo/`, that climbs to `/`, and `secret.substr(1)` then names the secret's absolute
  // path without its leading slash.
  for (char c : repo) climb += c == '/' ? "../" : "";
  // Three links reach the secret in different ways (an absolute link, a climbing relative link, a
  // linked directory); a fourth points at a real file inside the repository.
  fs::create_symlink(secret, repo + "/absolute.sh");
  fs::create_symlink(climb + secret.substr(1), repo + "/relative.sh");
  fs::create_symlink(t.sub("secret"), repo + "/linked");
  fs::create_symlink("real.sh", repo + "/inside.sh");
  // Confirms the relative link really reads the secret, so a refusal below comes from the engine's
  // check and not from a broken link.
  ASSERT_EQ(test::readFileOrEmpty(repo + "/relative.sh"), "PRIVATE KEY\n") << climb;
  struct Case {
    std::string source;
    bool placed;
  } cases[] = {{"absolute.sh", false}, {"relative.sh", false}, {"linked/id_rsa", false}, {"inside.sh", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Clears the previous case's placement, so each case starts with no `.aliases`.
    fs::remove(home + "/.aliases");
    auto r = engine->InstallDotfile({.ID = "dots", .Mappings = {{c.source, ".aliases", "backup"}}, .SourceDir = repo});
    // InstallDotfile itself succeeds even when the mapping is refused; the refusal is carried in
    // `r->Err`.
    ASSERT_TRUE(r) << r.error().message();
    if (c.placed) {
      EXPECT_EQ(r->Applied, std::vector<std::string>{home + "/.aliases"});
      EXPECT_EQ(test::readFileOrEmpty(home + "/.aliases"), "alias ll='ls -l'\n");
      EXPECT_FALSE(r->Err);
      continue;
    }
    EXPECT_TRUE(r->Applied.empty());
    EXPECT_FALSE(fs::exists(home + "/.aliases"));
    ASSERT_TRUE(r->Err);
    // The refusal names the mapping's source joined to the repository path, not the secret it
    // resolves to.
    EXPECT_EQ(r->Err->message(), "dotfiles: dots: " + repo + "/" + c.source + ": not a file inside the repository");
  }
}

// Targets come back from a front end: each must stay inside the home.
TEST_F(EngineFixture, ImportedTargetsStayInsideTheHome) {
  startEngine();
  std::string repo = t.mkdir("repo");
  t.write("repo/aliases", "alias ll='ls -l'\n");
  // Every one of these resolves outside home or to home itself: upward climbs, absolute paths
  // elsewhere, `home/../outside`, the empty string, "." and home.
  for (const std::string& target :
       {std::string("../outside"), std::string("sub/../../outside"), t.sub("outside"), home + "/../outside",
        std::string("/etc/jev-outside"), std::string(""), std::string("."), home}) {
    SCOPED_TRACE(target);
    // The call succeeds; each target is refused through `Err` with nothing applied.
    auto r = engine->ApplyImportedDotfiles(repo, {{"Aliases", "aliases", target, "backup", false}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->Applied.empty());
    ASSERT_TRUE(r->Err);
    // The target is quoted by `util::goQuote` in the message, so the empty target still shows as a
    // visible value.
    EXPECT_EQ(r->Err->message(), "engine: apply imported dotfiles: aliases: target " + util::goQuote(target) +
                                     " is outside the home directory");
  }
  // Neither refused target left a file outside home.
  EXPECT_FALSE(fs::exists(t.sub("outside")));
  EXPECT_FALSE(fs::exists("/etc/jev-outside"));
  // `sub/../.aliases` normalises to `home/.aliases` and is accepted, so `..` is judged after
  // normalisation rather than refused on sight.
  auto inside = engine->ApplyImportedDotfiles(repo, {{"Aliases", "aliases", "sub/../.aliases", "backup", false}});
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(inside->Applied, std::vector<std::string>{home + "/.aliases"});
}

}  // namespace
}  // namespace jev::engine
