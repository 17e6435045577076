// Importing someone's dotfiles repository: scan, pick, apply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine_fixture.h"
#include "support.h"

namespace jev::engine {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

class ImportTest : public EngineFixture {
 protected:
  // https://example.invalid/<name> is read from the local remotes/ folder.
  EnvGuard count{"GIT_CONFIG_COUNT", "1"};
  EnvGuard key{"GIT_CONFIG_KEY_0", "url.file://" + t.sub("remotes") + "/.insteadOf"};
  EnvGuard value{"GIT_CONFIG_VALUE_0", "https://example.invalid/"};
  EnvGuard noSystem{"GIT_CONFIG_NOSYSTEM", "1"};

  void SetUp() override {
    test::makeGitRepo(t.sub("remotes/dots"), {{".bashrc", "alias ll='ls -l'\n"},
                                              {"vimrc", "set number\n"},
                                              {"install.sh", "echo ran > \"$HOME/script-ran\"; echo hello\n"},
                                              {"fail.sh", "echo broken; exit 1\n"}});
    fs::create_symlink("/dev/zero", t.sub("remotes/dots/.zshrc"));
    test::git(t.sub("remotes/dots"), {"add", ".zshrc"});
    test::git(t.sub("remotes/dots"), {"commit", "-q", "-m", "a link"});
    test::makeGitRepo(t.sub("remotes/other"), {{".gitconfig", "[user]\n"}});
    startEngine();
  }
};

TEST_F(ImportTest, ScanProposesOnlyFilesInsideTheRepository) {
  auto scan = engine->ScanGitDotfiles("https://example.invalid/dots");
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->RepoDir, root + "/dotfiles/import-scan-" + std::to_string(::getpid()));
  std::vector<std::string> sources;
  for (const ScannedDotfileConfig& c : scan->Configs) sources.push_back(c.Source);
  EXPECT_EQ(sources, (std::vector<std::string>{".bashrc", "vimrc", "install.sh"})) << "the link to /dev/zero is not";

  // Another repository in the same process gets a fresh working copy.
  auto other = engine->ScanGitDotfiles("https://example.invalid/other");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_NE(other->RepoDir, scan->RepoDir);
  ASSERT_EQ(other->Configs.size(), 1u);
  EXPECT_EQ(other->Configs[0].Source, ".gitconfig");
  auto again = engine->ScanGitDotfiles("https://example.invalid/dots");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RepoDir, scan->RepoDir) << "the same repository reuses its copy";

  EXPECT_EQ(engine->ScanGitDotfiles("   ").error().message(), "engine: scan git dotfiles: repo URL is required");
}

TEST_F(ImportTest, ApplyPlacesFilesRunsScriptsAndReportsFailures) {
  auto scan = engine->ScanGitDotfiles("https://example.invalid/dots");
  ASSERT_TRUE(scan) << scan.error().message();
  std::vector<ScannedDotfileConfig> chosen = scan->Configs;
  chosen[0].MergeStrategy = "Append";
  chosen.push_back({"Escape", "../../../../etc/passwd", ".stolen", "backup", false});
  chosen.push_back({"Link", ".zshrc", ".zshrc", "backup", false});
  auto applied = engine->ApplyImportedDotfiles(scan->RepoDir, chosen);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->Applied, (std::vector<std::string>{home + "/.bashrc", home + "/.vimrc", "install.sh"}));
  EXPECT_NE(test::readFileOrEmpty(home + "/.bashrc").find("# ===== JEV Configuration"), std::string::npos)
      << "append, whatever its case";
  EXPECT_EQ(test::readFileOrEmpty(home + "/script-ran"), "ran\n");
  ASSERT_TRUE(applied->Err) << "a failed entry is not a success";
  EXPECT_FALSE(fs::exists(home + "/.stolen"));
  EXPECT_FALSE(fs::exists(home + "/.zshrc"));

  auto failing =
      engine->ApplyImportedDotfiles(scan->RepoDir, {{"Vim config", "vimrc", t.sub("abs-target"), "backup", false},
                                                    {"Install script", "fail.sh", "fail.sh", "skip", true}});
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().message().starts_with("engine: apply imported dotfiles: script fail.sh: exit status 1"));
  EXPECT_EQ(test::readFileOrEmpty(t.sub("abs-target")), "set number\n") << "what came before stays";
  auto lines = log->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "script fail.sh failed: exit status 1\nbroken\n"), lines.end());

  EXPECT_EQ(engine->ApplyImportedDotfiles(" ", {}).error().message(),
            "engine: apply imported dotfiles: repo dir is required");
  EXPECT_TRUE(engine->ApplyImportedDotfiles(t.sub("none"), {})
                  .error()
                  .message()
                  .starts_with("engine: apply imported dotfiles: repo dir " + t.sub("none") + ": "));
}

}  // namespace
}  // namespace jev::engine
