// Recognising the configuration files of well-known tools in a repository.
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "dotfiles/dotfile.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::dotfiles {

namespace {

// One kind of config file: globs relative to the repository root, a function from the matched
// relative path to a home-relative target, the proposed merge strategy, and whether the file is a
// script to run rather than place.
struct pattern {
  std::string name;
  std::vector<std::string> globs;
  std::function<std::string(const std::string&)> target;
  std::string merge;
  bool isScript = false;
};

// A target function that ignores the matched path and always gives `target`.
std::function<std::string(const std::string&)> fixed(std::string target) {
  return [target = std::move(target)](const std::string&) { return target; };
}

// Built once, on the first call; the order of these kinds is the order of DetectConfigs' output.
const std::vector<pattern>& knownPatterns() {
  static const std::vector<pattern> patterns = {
      {"Oh My Posh theme",
       {"*.omp.toml", "*.omp.json", "*.omp.yaml", "**/*.omp.toml", "**/*.omp.json"},
       [](const std::string& rel) { return ".config/ohmyposh/" + util::path::Base(rel); },
       "backup"},
      {"tmux config", {"tmux.conf", ".tmux.conf", "tmux/*.conf"}, fixed(".tmux.conf"), "backup"},
      {"Bash aliases", {"aliases.sh", "bash_aliases", ".bash_aliases", "aliases"}, fixed(".bash_aliases"), "append"},
      {"Bash config", {".bashrc", "bashrc"}, fixed(".bashrc"), "append"},
      {"Zsh config", {".zshrc", "zshrc"}, fixed(".zshrc"), "append"},
      {"Starship prompt", {"starship.toml", ".config/starship.toml"}, fixed(".config/starship.toml"), "backup"},
      {"Neovim config",
       {"init.lua", "init.vim", ".config/nvim/init.lua", "nvim/init.lua"},
       [](const std::string& rel) {
         // A top-level init.lua or init.vim keeps its own name under .config/nvim; one found
         // deeper, e.g. nvim/init.lua, always becomes .config/nvim/init.lua.
         return rel.find('/') == std::string::npos ? ".config/nvim/" + rel : std::string(".config/nvim/init.lua");
       },
       "backup"},
      {"Vim config", {".vimrc", "vimrc"}, fixed(".vimrc"), "backup"},
      {"Git config", {".gitconfig", "gitconfig"}, fixed(".gitconfig"), "backup"},
      {"Install script",
       {"install.sh", "setup.sh", "bootstrap.sh"},
       [](const std::string& rel) { return rel; },
       "skip",
       true},
  };
  return patterns;
}

// Paths in byte order of their names at each directory level.
bool byLevels(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // '/' sorts before every other byte, so "a/x" comes before "a-b/x".
    if (x == '/' || y == '/') return x == '/' && y != '/';
    // Comparing as unsigned char puts bytes above 0x7F after ASCII even where plain char is
    // signed.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// `pattern` below `dir`: "*" and "**" match any run of characters but "/",
// a leading dot included; a pattern without wildcards matches what exists.
std::vector<std::string> matches(const std::string& dir, const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  // GLOB_PERIOD lets wildcards match a leading dot, and GLOB_NOSORT drops glob's own order in
  // favour of byLevels below; any nonzero return, no match included, leaves `out` empty.
  if (::glob(util::path::Join({dir, pattern}).c_str(), GLOB_PERIOD | GLOB_NOSORT, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  std::sort(out.begin(), out.end(), byLevels);
  return out;
}

// The absolute path with every link resolved, or "" when it cannot be resolved, e.g. a missing
// file or a dangling link.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

// Both sides are resolved before the comparison, so a link inside the repository to /etc/passwd
// resolves outside it and gives false; an empty realPath on either side also gives false, and the
// stat rejects directories and devices.
bool isPlaceableFile(const std::string& repoDir, const std::string& path) {
  std::string repo = realPath(repoDir);
  std::string real = realPath(path);
  struct stat st {};
  return !repo.empty() && !real.empty() && util::path::Within(real, repo) && ::stat(real.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

std::vector<DetectedConfig> DetectConfigs(const std::string& repoDir) {
  std::vector<DetectedConfig> out;
  std::set<std::string> seen;
  std::string base = util::path::Clean(repoDir);
  for (const pattern& p : knownPatterns()) {
    for (const std::string& glob : p.globs) {
      for (const std::string& match : matches(base, glob)) {
        auto rel = util::path::Rel(base, match);
        if (!rel || *rel == ".git" || rel->starts_with(".git/")) continue;
        // Only regular files that stay inside the repository once links are
        // followed: a link to /dev/zero or to a file elsewhere is no config.
        if (!isPlaceableFile(base, match)) continue;
        // The key pairs kind and path, so a path already reported for this kind is dropped while
        // the same path under another kind is still reported.
        if (!seen.insert(p.name + ":" + *rel).second) continue;
        out.push_back({.Name = p.name,
                       .Source = *rel,
                       .Target = p.target(*rel),
                       .MergeStrategy = p.merge,
                       .IsScript = p.isScript,
                       .Selected = !p.isScript});
      }
    }
  }
  return out;
}

}  // namespace jev::dotfiles
