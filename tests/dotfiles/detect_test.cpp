/*
 * Checks how DetectConfigs scans a repository directory and proposes configs to install. Each
 * proposal is flattened by summary into one string, so a whole result can be compared against an
 * expected list in a single assertion. One test fixes which files are found, how they are named
 * and targeted, and their order; the other fixes how symbolic links and missing or empty
 * directories are handled.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "dotfiles/dotfile.h"
#include "support.h"

namespace jev::dotfiles {
namespace {

namespace fs = std::filesystem;

// "Name|Source|Target|merge|script|selected" for each proposal.
std::vector<std::string> summary(const std::vector<DetectedConfig>& found) {
  std::vector<std::string> out;
  for (const DetectedConfig& d : found) {
    // The last two flags share one field with no bar between them, so "sn" means a script that is
    // not selected and "-y" a plain config that is selected.
    out.push_back(d.Name + "|" + d.Source + "|" + d.Target + "|" + d.MergeStrategy + "|" + (d.IsScript ? "s" : "-") +
                  (d.Selected ? "y" : "n"));
  }
  return out;
}

TEST(DetectConfigsTest, EveryKindInOrder) {
  test::TempDir t;
  std::string repo = t.mkdir("repo");
  // Some names are decoys that the expected list leaves out: deep/er/y.omp.json, sub/w.omp.yaml,
  // .git/a.omp.json and the directory .vimrc.
  for (const char* f :
       {".bashrc", "bashrc", "nvim/init.lua", "init.vim", "install.sh", "themes/x.omp.json", "deep/er/y.omp.json",
        "z.omp.yaml", "sub/w.omp.yaml", ".git/a.omp.json", "tmux/b.conf", "tmux/a.conf", "aliases", ".gitconfig",
        "starship.toml", ".config/starship.toml", "zshrc", "vimrc", "setup.sh"}) {
    t.write(std::string("repo/") + f, "x");
  }
  t.mkdir("repo/.vimrc");  // a directory named like a config file
  // The expected order groups proposals by kind rather than by path. Within tmux, a.conf comes
  // before b.conf, and .bashrc comes before bashrc. Install scripts alone get strategy skip and
  // are left unselected.
  EXPECT_EQ(summary(DetectConfigs(repo)),
            (std::vector<std::string>{
                "Oh My Posh theme|z.omp.yaml|.config/ohmyposh/z.omp.yaml|backup|-y",
                "Oh My Posh theme|themes/x.omp.json|.config/ohmyposh/x.omp.json|backup|-y",
                "tmux config|tmux/a.conf|.tmux.conf|backup|-y",
                "tmux config|tmux/b.conf|.tmux.conf|backup|-y",
                "Bash aliases|aliases|.bash_aliases|append|-y",
                "Bash config|.bashrc|.bashrc|append|-y",
                "Bash config|bashrc|.bashrc|append|-y",
                "Zsh config|zshrc|.zshrc|append|-y",
                "Starship prompt|starship.toml|.config/starship.toml|backup|-y",
                "Starship prompt|.config/starship.toml|.config/starship.toml|backup|-y",
                "Neovim config|init.vim|.config/nvim/init.vim|backup|-y",
                "Neovim config|nvim/init.lua|.config/nvim/init.lua|backup|-y",
                "Vim config|vimrc|.vimrc|backup|-y",
                "Git config|.gitconfig|.gitconfig|backup|-y",
                "Install script|install.sh|install.sh|skip|sn",
                "Install script|setup.sh|setup.sh|skip|sn",
            }));
}

// Links are followed only as far as the repository: a link to a device or
// to a file outside is never proposed; one to a file inside is.
TEST(DetectConfigsTest, LinksOutOfTheRepositoryAreNotProposed) {
  test::TempDir t;
  std::string repo = t.mkdir("repo");
  t.write("outside/secret", "x");
  // Three links are expected to be dropped: one to a device, one by absolute path outside the
  // repo, and one by a relative path that climbs out of it.
  fs::create_symlink("/dev/zero", repo + "/.bashrc");
  fs::create_symlink(t.sub("outside/secret"), repo + "/.vimrc");
  fs::create_symlink("../outside/secret", repo + "/.zshrc");
  t.write("repo/real/gitconfig", "x");
  // A relative link that stays inside the repo is proposed under the link's own name .gitconfig,
  // not under real/gitconfig.
  fs::create_symlink("real/gitconfig", repo + "/.gitconfig");
  EXPECT_EQ(summary(DetectConfigs(repo)), (std::vector<std::string>{"Git config|.gitconfig|.gitconfig|backup|-y"}));
  // Neither a missing directory nor an empty one is an error; both give an empty list.
  EXPECT_TRUE(DetectConfigs(t.sub("missing")).empty());
  EXPECT_TRUE(DetectConfigs(t.mkdir("empty")).empty());
}

}  // namespace
}  // namespace jev::dotfiles
