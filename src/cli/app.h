// The `jev` command line: command table, aliases, help and the default action.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.h"

namespace jev::cli {

// The program's version text.
extern const char* const version;

struct commandAlias {
  std::string Short;  // one letter
  std::string Long;   // the command name
};

// Command name -> its short alias, for the top-level commands.
const std::map<std::string, commandAlias>& topCommandAliases();
// Subcommand name -> its short alias, for the subcommands of `config`.
const std::map<std::string, commandAlias>& configSubcommandAliases();
// The order in which help lists the top-level commands.
const std::vector<std::string>& topCommandOrder();

// The command groups, and all of them in order.
std::vector<Command> toolCommands();
std::vector<Command> discoveryCommands();
std::vector<Command> profileCommands();
std::vector<Command> systemCommands();
std::vector<Command> appCommands();

// Replaces short command aliases (-i, --install) in the positions where a
// command or `config` subcommand name is expected.
std::vector<std::string> rewriteAliasArgs(const std::vector<std::string>& args);

// Switches short-option combining on for `commands` and all their subcommands.
void enableShortOptionHandling(std::vector<Command>& commands);

// Builds the application record, help hook included.
App newCLIApp();

// Parses and runs one command line; returns the process exit status.
int runMain(const std::vector<std::string>& args);

// Help.
void configureHelpPrinter(App& app);
void printStyledAppHelp(std::FILE* w, const App& app);
void printStyledCommandHelp(std::FILE* w, const Command& command);
void printVersion(const App& app);
std::string aliasLabel(std::string_view shortName, std::string_view longName, std::string_view fallbackLong);
std::string topCommandAliasLabel(const std::string& name);
std::string subcommandAliasLabel(const std::string& parent, const std::string& name);
std::string commandAliasLabel(const Command& command);

struct optionSpec {
  std::string Label;
  std::string Usage;
};
std::vector<optionSpec> optionSpecs(const std::vector<Flag>& flags);
std::string optionUsage(const Flag& flag);
void writeMultilineIndented(std::FILE* w, std::string_view text, std::string_view indent);

// The default action and the terminal UI.
Status runAppAction(Context& ctx);
Status launchTUI();
std::string findTUIBinary();
bool fileExists(const std::string& path);

}  // namespace jev::cli
