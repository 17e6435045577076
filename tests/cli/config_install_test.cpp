// `jev config install` from a local directory: the recognised files listed
// and chosen, the user's own mappings, and a dry run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jev_test.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// The separator the listing and the dry run print between a source and its target. It is kept as
// one constant so that expected strings match the output byte for byte.
const std::string kArrow = " \xE2\x86\x92 ";

// The fixture is a local repository, work/dots, holding four files the command recognises: a bash
// config, a Neovim config inside a folder, a git config and an install script.
// nvim/lua/plugins.lua is not in the listing, but it is placed when the whole nvim folder is
// mapped.
class ConfigInstallTest : public JevTest {
 protected:
  // The home is created when the fixture is constructed, before SetUp, so tests can check that it
  // is still empty after a command that must place nothing.
  std::string home = dir.mkdir("home");

  void SetUp() override {
    dir.write("work/dots/.bashrc", "alias ll='ls -l'\n");
    dir.write("work/dots/nvim/init.lua", "vim.o.number = true\n");
    dir.write("work/dots/nvim/lua/plugins.lua", "return {}\n");
    dir.write("work/dots/.gitconfig", "[user]\n\tname = me\n");
    // The script writes $HOME/ran, so a file named ran in the home is the proof that the install
    // script was run.
    dir.write("work/dots/install.sh", "echo ran > \"$HOME/ran\"\n");
  }
  // The data root outside the home, so that the home holds only dotfiles.
  RunResult install(const std::vector<std::string>& args, Env env = {}) {
    std::vector<std::string> full = {"config", "install"};
    full.insert(full.end(), args.begin(), args.end());
    // try_emplace leaves a JEV_HOME the caller passed untouched. Only when none is given does it
    // point the data root at data, beside the home.
    env.try_emplace("JEV_HOME", dir.sub("data"));
    return jev(full, std::move(env));
  }
  // Every entry under `root` with its kind, mode and content.
  static std::string tree(const std::string& root) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // symlink_status describes a link itself rather than its target. The type and permission
      // bits are written as integers so a change of mode or kind shows up in the snapshot.
      auto st = fs::symlink_status(e.path());
      out +=
          e.path().string() + " " + std::to_string(int(st.type())) + " " + std::to_string(int(st.permissions())) + "\n";
      if (fs::is_regular_file(st)) {
        std::stringstream s;
        // Content is read in binary mode and appended after its entry line. Any changed byte of a
        // regular file therefore makes two snapshots differ.
        s << std::ifstream(e.path(), std::ios::binary).rdbuf();
        out += s.str() + "\n";
      }
    }
    return out;
  }
  std::string read(const std::string& path) { return readFileOrEmpty(path); }
  // The listing is printed before any choice is made. Each line numbers a file and shows its kind,
  // its path in the repository and its target. It also shows the action: .bashrc is appended, the
  // other two are backed up, and install.sh is run.
  const std::string listing =
      "Installing dotfiles: dots\n"
      "Found 4 configuration file(s) in dots:\n"
      "  [1] Bash config     .bashrc" +
      kArrow +
      "~/.bashrc (append)\n"
      "  [2] Neovim config   nvim/init.lua" +
      kArrow +
      "~/.config/nvim/init.lua (backup)\n"
      "  [3] Git config      .gitconfig" +
      kArrow +
      "~/.gitconfig (backup)\n"
      "  [4] Install script  install.sh (install script, run)\n";
};

// stdin is a pipe, not a terminal, and neither --yes nor --map is given, so the command only lists
// and explains. The home stays empty.
TEST_F(ConfigInstallTest, PipedInputOnlyListsWhatTheRepositoryHolds) {
  RunResult r = install({"dots"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, listing +
                       "Nothing applied: run again with --yes to apply them all, on a terminal to choose, or "
                       "with --map.\n");
  EXPECT_TRUE(fs::is_empty(home));
}

// --yes applies all four files, the script included. The output lists the three targets by full
// path and then the script by name.
TEST_F(ConfigInstallTest, YesAppliesEverythingIncludingScripts) {
  RunResult r = install({"--yes", "dots"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, listing + "Applied 4 file(s):\n  " + home + "/.bashrc\n  " + home + "/.config/nvim/init.lua\n  " +
                       home + "/.gitconfig\n  install.sh\n");
  // .bashrc is appended inside a marked block. The test finds its content directly before the end
  // marker instead of comparing the whole file.
  EXPECT_NE(read(home + "/.bashrc").find("alias ll='ls -l'\n# ===== End JEV Configuration"), std::string::npos);
  EXPECT_EQ(read(home + "/.config/nvim/init.lua"), "vim.o.number = true\n");
  EXPECT_EQ(read(home + "/.gitconfig"), "[user]\n\tname = me\n");
  EXPECT_EQ(read(home + "/ran"), "ran\n");
}

// On a terminal the answer chooses: numbers by blanks or commas, all, none;
// anything else is asked again.
TEST_F(ConfigInstallTest, ATerminalAnswerChoosesTheFiles) {
  // Each case pairs the typed answer with the sorted relative paths that must appear in a fresh
  // home. "2,4" shows that a comma separates numbers and that 4 runs the script (ran). "ALL" shows
  // that case is ignored. An empty line takes the default, none. "5" is out of range and is asked
  // again before "none".
  struct Case {
    std::string answer;
    std::vector<std::string> placed;
  } cases[] = {
      {"1 3\n", {".bashrc", ".gitconfig"}},
      {"2,4\n", {".config/nvim/init.lua", "ran"}},
      {"ALL\n", {".bashrc", ".config/nvim/init.lua", ".gitconfig", "ran"}},
      {"\n", {}},
      {"5\nnone\n", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets its own home, numbered 0 to 4, so files placed by one answer cannot show up
    // in the next.
    std::string h = dir.mkdir("homes/" + std::to_string(n++));
    Env env = jevEnv({{"HOME", h}, {"JEV_HOME", dir.sub("data")}});
    // runOnTerminal feeds the answer through a terminal. Only then does the command prompt instead
    // of listing and stopping as it does on a pipe.
    RunResult r = runOnTerminal(jevBinary(), {"config", "install", "dots"}, env, cwd, c.answer);
    EXPECT_EQ(r.code, 0) << c.answer << r.out;
    EXPECT_NE(r.out.find("Apply which? (all, none, or numbers like 1 3,4) [none]: "), std::string::npos) << r.out;
    std::vector<std::string> placed;
    for (const auto& e : fs::recursive_directory_iterator(h)) {
      if (e.is_regular_file()) placed.push_back(fs::relative(e.path(), h).string());
    }
    // The directory iterator gives no fixed order, so the paths are sorted before they are
    // compared with the sorted expectations.
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, c.placed) << c.answer << r.out;
    // Only the answer beginning with 5 is out of range. Every other case must never print the
    // re-ask message.
    bool asksAgain = c.answer.starts_with("5");
    EXPECT_EQ(r.out.find("Please answer all, none, or numbers from 1 to 4.") != std::string::npos, asksAgain) << r.out;
  }
}

// --map may be repeated, may name the home as "~/", and maps a directory
// file by file.
TEST_F(ConfigInstallTest, MappingsRepeatTakeHomePathsAndDirectories) {
  // An existing init.lua in the home must be backed up before the mapped nvim/init.lua replaces
  // it.
  dir.write("home/.config/nvim/init.lua", "old\n");
  // The three mappings cover a "~/" target, a folder mapped to ~/.config/nvim, and a plain target,
  // git/config, which lands under the home. The path "./dots/" is echoed back exactly as given.
  RunResult r =
      install({"-m", ".bashrc:~/.bashrc", "--map", "nvim:~/.config/nvim", "-m", ".gitconfig:git/config", "./dots/"});
  EXPECT_EQ(r.code, 0) << r.err;
  // With --map there is no listing and no prompt. Four files are applied because the nvim folder
  // yields two, and install.sh is neither mapped nor run.
  EXPECT_EQ(r.out, "Installing dotfiles: ./dots/\nApplied 4 file(s):\n  " + home + "/.bashrc\n  " + home +
                       "/.config/nvim/init.lua\n  " + home + "/.config/nvim/lua/plugins.lua\n  " + home +
                       "/git/config\n");
  // A mapped .bashrc is placed as it is, not appended in a block, so the file equals the source
  // exactly.
  EXPECT_EQ(read(home + "/.bashrc"), "alias ll='ls -l'\n");
  EXPECT_EQ(read(home + "/.config/nvim/lua/plugins.lua"), "return {}\n");
  EXPECT_EQ(read(home + "/git/config"), "[user]\n\tname = me\n");
  EXPECT_FALSE(fs::exists(home + "/~")) << "~/ is the home, not a folder named ~";
  // The backup's name begins with init.lua.jev-backup-. Only that prefix is checked, since the
  // rest of the name is not fixed by the test.
  bool backedUp = false;
  for (const auto& e : fs::directory_iterator(home + "/.config/nvim")) {
    backedUp = backedUp || e.path().filename().string().starts_with("init.lua.jev-backup-");
  }
  EXPECT_TRUE(backedUp);
}

// The home already holds .bashrc and .gitconfig, and a full snapshot of it is taken before both
// dry runs.
TEST_F(ConfigInstallTest, DryRunShowsThePlanAndLeavesTheHomeAsItWas) {
  dir.write("home/.bashrc", "mine\n");
  dir.write("home/.gitconfig", "[core]\n");
  const std::string before = tree(home);
  // With mappings, the .bashrc target exists, so the plan shows a back-up step before placing it.
  // The mapped nvim folder expands into one place step per file.
  RunResult r = install({"--dry-run", "-m", ".bashrc:~/.bashrc", "-m", "nvim:.config/nvim", "dots"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Installing dotfiles: dots\nDry run, nothing is changed. Would:\n  back up " + home +
                       "/.bashrc\n  place dots/.bashrc" + kArrow + home +
                       "/.bashrc (backup)\n  place dots/nvim/init.lua" + kArrow + home +
                       "/.config/nvim/init.lua (backup)\n  place dots/nvim/lua/plugins.lua" + kArrow + home +
                       "/.config/nvim/lua/plugins.lua (backup)\n");
  // With --yes, the plan follows the listing. The script run comes first, then the append to
  // .bashrc. .gitconfig gets a back-up step because it exists in the home, while init.lua does
  // not.
  r = install({"--dry-run", "--yes", "dots"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, listing + "Dry run, nothing is changed. Would:\n  run dots/install.sh\n  append dots/.bashrc to " +
                       home + "/.bashrc (append)\n  place dots/nvim/init.lua" + kArrow + home +
                       "/.config/nvim/init.lua (backup)\n  back up " + home + "/.gitconfig\n  place dots/.gitconfig" +
                       kArrow + home + "/.gitconfig (backup)\n");
  // Identical snapshots show that neither dry run created, changed or re-moded anything in the
  // home.
  EXPECT_EQ(tree(home), before);
}

// Each case gives a valid mapping first and the bad one second. An empty home then shows that
// mappings are checked before any file is placed.
TEST_F(ConfigInstallTest, AMissingMappingSourceFailsBeforeAnythingIsPlaced) {
  struct Case {
    std::string map, want;
  } cases[] = {
      {"nope:.nope", "mapping source \"nope\" not found in dots"},
      {"../../etc/passwd:.x", "mapping source \"../../etc/passwd\" is outside dots"},
      // A forgotten target must not fall through to applying everything.
      {".bashrc", "invalid mapping \".bashrc\": want source:target"},
  };
  // The cases are: a source missing from the repository, a source that climbs out of it with "..",
  // and a mapping with no colon.
  for (const Case& c : cases) {
    RunResult r = install({"-m", ".bashrc:.bashrc", "-m", c.map, "dots"});
    EXPECT_EQ(r.code, 1) << c.map;
    // ends_with is used because other lines may come before the final error line on stderr.
    EXPECT_TRUE(r.err.ends_with("Error: dotfiles install failed: " + c.want + "\n")) << r.err;
    EXPECT_TRUE(fs::is_empty(home)) << c.map;
  }
}

}  // namespace
}  // namespace jev::test
