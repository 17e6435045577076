// `jev bubble`: a shell whose data root is a throw-away directory, deleted
// when the shell ends.
#include <cstdio>

#include <fmt/format.h>

#include "cli/actions.h"
#include "engine/bubble.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/process.h"
#include "util/shell_quote.h"
#include "util/text.h"

namespace jev::cli {

namespace {

constexpr std::string_view kPromptMark = "[jev-bubble] ";

// How the user's shell is started inside the bubble.
struct ShellLaunch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};

// The end of a bubble start-up file for sh-like shells: the user's own files
// have run by then and may have put the real bin first or set a new prompt.
std::string shBubbleTail(const std::string& bin) {
  return "export PATH=" + util::shQuote(bin) + ":\"$PATH\"\ncase \"$PS1\" in " +
         util::shQuote(std::string(kPromptMark)) + "*) ;; *) PS1=" + util::shQuote(std::string(kPromptMark)) +
         "\"$PS1\" ;; esac\n";
}

// bash reads the file named by --rcfile instead of ~/.bashrc (after the
// system-wide one): it reads ~/.bashrc itself, then puts the bubble first.
Result<ShellLaunch> bashLaunch(const std::string& shell, const std::string& root, const std::string& bin) {
  std::string rc = util::path::Join({root, ".jev-bashrc"});
  std::string text = "[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n" + shBubbleTail(bin);
  if (auto st = util::createFileExclusive(rc, text, 0600); !st) return fail(st.error());
  return ShellLaunch{.argv = {shell, "--rcfile", rc}, .env = {}};
}

// zsh reads its files from $ZDOTDIR: the bubble's read the user's ones
// (following a ZDOTDIR the user's .zshenv sets) and then put the bubble first.
Result<ShellLaunch> zshLaunch(const std::string& shell, const std::string& root, const std::string& bin) {
  std::string dir = util::path::Join({root, ".jev-zsh"});
  if (auto st = util::mkdirAll(dir, 0700); !st) return fail(st.error());
  std::string user = util::getenvOr("ZDOTDIR", util::getenvOr("HOME"));
  std::string zshenv = "ZDOTDIR=" + util::shQuote(user) +
                       "\n[ -f \"$ZDOTDIR/.zshenv\" ] && . \"$ZDOTDIR/.zshenv\"\n"
                       "JEV_USER_ZDOTDIR=$ZDOTDIR\nZDOTDIR=" +
                       util::shQuote(dir) + "\n";
  std::string zshrc =
      "ZDOTDIR=$JEV_USER_ZDOTDIR\nunset JEV_USER_ZDOTDIR\n"
      "[ -f \"$ZDOTDIR/.zshrc\" ] && . \"$ZDOTDIR/.zshrc\"\n" +
      shBubbleTail(bin);
  for (const auto& [name, text] : {std::pair{".zshenv", zshenv}, std::pair{".zshrc", zshrc}}) {
    if (auto st = util::createFileExclusive(util::path::Join({dir, name}), text, 0600); !st) return fail(st.error());
  }
  return ShellLaunch{.argv = {shell}, .env = {{"ZDOTDIR", dir}}};
}

// fish runs --init-command after its configuration files.
ShellLaunch fishLaunch(const std::string& shell, const std::string& bin) {
  std::string init = "set -gx PATH " + util::fishQuote(bin) +
                     " $PATH; if functions -q fish_prompt; functions -c fish_prompt __jev_bubble_prompt; "
                     "function fish_prompt; printf '%s' " +
                     util::fishQuote(std::string(kPromptMark)) + "; __jev_bubble_prompt; end; end";
  return ShellLaunch{.argv = {shell, "--init-command", init}, .env = {}};
}

Result<ShellLaunch> shellLaunch(const std::string& shell, const std::string& root) {
  std::string bin = util::DataRoot(root).bin();
  std::string name = util::path::Base(shell);
  if (name == "bash") return bashLaunch(shell, root, bin);
  if (name == "zsh") return zshLaunch(shell, root, bin);
  if (name == "fish") return fishLaunch(shell, bin);
  return ShellLaunch{.argv = {shell}, .env = {}};
}

void runBubbleShell(const std::string& dir) {
  std::string shell = util::getenvOr("SHELL");
  if (shell.empty()) shell = "/bin/sh";
  // The bubble's bin comes first on PATH too, so that installs inside the
  // bubble find it there; shells that read start-up files put it first again
  // after them.
  std::string path = util::DataRoot(dir).bin();
  if (std::string outer = util::getenvOr("PATH"); !outer.empty()) path += ":" + outer;
  auto launch = shellLaunch(shell, dir);
  if (!launch) {
    std::fprintf(stderr, "Warning: bubble shell set-up: %s\n", launch.error().message().c_str());
    launch = ShellLaunch{.argv = {shell}, .env = {}};
  }
  launch->env.insert(launch->env.end(), {{"JEV_HOME", dir},
                                         {"JEV_BUBBLE", "1"},
                                         {"PS1", std::string(kPromptMark) + util::getenvOr("PS1")},
                                         {"PATH", path}});
  (void)util::process::runAttached(launch->argv, util::process::environWith(launch->env));
}

}  // namespace

Status bubbleAction(Context&) {
  std::string tmp = util::path::Dir(engine::bubbleRootPath());
  if (auto st = util::mkdirAll(tmp, 0755); !st) return fail(errorf("failed to create bubble dir: {}", st.error()));
  auto dir = engine::createBubbleRoot();
  if (!dir) return fail(errorf("failed to create bubble dir: {}", dir.error()));

  fmt::print("Bubble session started: {}\nJEV_HOME={}\n", *dir, *dir);
  fmt::print("All tools will be installed here. Type 'exit' to destroy the bubble.\n\n");
  std::fflush(stdout);
  runBubbleShell(*dir);

  fmt::print("\nDestroying bubble: {}\n", *dir);
  std::fflush(stdout);
  if (auto st = util::removeAll(*dir); !st) {
    std::fprintf(stderr, "Warning: failed to clean up bubble: %s\n", st.error().message().c_str());
  } else {
    fmt::print("Bubble destroyed. Back to normal.\n");
  }
  return {};
}

}  // namespace jev::cli
