// A small table-driven command-line parser.
//
// An `App` holds commands, each with options, subcommands and an action.
// A command with subcommands reads options only up to its first positional
// argument, which must name one of them; any other command reads options
// anywhere among its arguments. "--" ends the options; `-tc` is `-t -c`
// when short-option handling is on; every command and the application get
// a help option (-h, --help), and commands with subcommands (and the
// application) a `help` subcommand. Malformed options print "Incorrect
// Usage: <problem>" and the help on the application's writer and fail with
// the problem. A name that is no command (or help topic) shows the help of
// its level and fails with `ErrUnknownCommand`.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace jev::cli {

struct Flag {
  std::string Name;         // long name, e.g. "verbose"
  std::string Alias;        // one-letter name, e.g. "v"
  bool TakesValue = false;  // string option (true) or boolean option (false)
  std::string Usage;
};

class Context;
struct App;
using Action = std::function<Status(Context&)>;

struct Command {
  std::string Name{};
  std::string Usage{};      // one line
  std::string UsageText{};  // full usage line shown in help
  std::string Description{};
  std::vector<Flag> Flags{};
  std::vector<Command> Subcommands{};
  Action action{};  // empty: show the command's help
  bool UseShortOptionHandling = false;

  // Set when the application starts: the program name and the command path.
  std::string FullName{};

  const Command* find(std::string_view name) const;
};

// Called to show help: exactly one of `app` and `command` is set.
using HelpPrinter = std::function<void(std::FILE* out, const App* app, const Command* command)>;

struct App {
  std::string Name;
  std::string Version;
  std::vector<Flag> Flags;
  std::vector<Command> Commands;
  // Options every command accepts besides its own (the name or alias a
  // command already uses is left to it); help does not list them.
  std::vector<Flag> CommonFlags;
  Action DefaultAction;
  // Shows what `help <name>` prints for a name that is no command; `ctx` is
  // the level asked (unset: that level's help).
  std::function<void(Context& ctx, const std::string& name)> CommandNotFound;
  // Runs before every action, with the context of the command to run.
  std::function<void(Context&)> BeforeAction;
  bool UseShortOptionHandling = false;
  std::FILE* Writer = stdout;
  HelpPrinter helpPrinter;

  // Runs the command line `args` (program name first).
  Status Run(const std::vector<std::string>& args);

  void showAppHelp() const;
  void showCommandHelp(const Command& command) const;
};

// The failure of a name that is no command: "unknown command "X"", with a
// "Did you mean "Y"?" line when a command of that level is close.
extern const Error ErrUnknownCommand;
Error unknownCommandError(const std::string& name, const Command& level);

// The Levenshtein distance of two byte strings.
size_t editDistance(std::string_view a, std::string_view b);

// The candidate nearest to `name`: one that starts with it, else the one
// fewest edits away, within two; none for an empty name.
std::optional<std::string_view> closestName(std::string_view name, const std::vector<std::string_view>& candidates);
// "\nDid you mean "<closest>"?", or "" when no candidate is close.
std::string didYouMean(std::string_view name, const std::vector<std::string_view>& candidates);

class Context {
 public:
  App& app;
  // The command being run; at the application level a command named after
  // the application that holds the top-level commands.
  const Command* command;
  Context* parent;  // nullptr at the application level

  bool isAppLevel() const { return parent == nullptr; }

  // Value of a boolean option by its long name.
  bool Bool(const std::string& name) const;
  // Whether this command or any command above it has the boolean option set.
  bool AnyBool(const std::string& name) const;
  // Value of a string option by its long name ("" when not given; the last
  // one when given more than once).
  std::string String(const std::string& name) const;
  // Every value of a string option, in the order given.
  std::vector<std::string> Strings(const std::string& name) const;
  const std::vector<std::string>& Args() const { return args_; }

  Context(App& a, const Command* c, Context* p, std::map<std::string, std::vector<std::string>> values,
          std::vector<std::string> args)
      : app(a), command(c), parent(p), values_(std::move(values)), args_(std::move(args)) {}

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> args_;
};

}  // namespace jev::cli
