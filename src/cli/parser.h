// A small table-driven command-line parser.
//
// An `App` holds commands, each with options, subcommands and an action.
// Options are read only before a command's first positional argument ("--"
// ends them too); `-tc` is `-t -c` when short-option handling is on; every
// command and the application get a help option (-h, --help), and commands
// with subcommands (and the application) a `help` subcommand. Malformed
// options print "Incorrect Usage: <problem>" and the help on the
// application's writer and fail with the problem.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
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
  Action DefaultAction;
  std::function<void(Context&, const std::string&)> CommandNotFound;
  bool UseShortOptionHandling = false;
  std::FILE* Writer = stdout;
  HelpPrinter helpPrinter;

  // Runs the command line `args` (program name first).
  Status Run(const std::vector<std::string>& args);

  void showAppHelp() const;
  void showCommandHelp(const Command& command) const;
};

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
