/*
 * Builds the styled help and version text of the command-line app. configureHelpPrinter installs a
 * printer that, given the app, lists the top-level commands in topCommandOrder; given a command,
 * it prints its name, alias label, usage, description, options and subcommands. Alias labels come
 * from the top-level and config alias tables through aliasLabel, and fall back to "--name".
 * printVersion prints a framed banner and then the same app help. All output goes to the FILE*
 * passed in, or to the app's Writer for the version.
 */
#include <fmt/format.h>

#include "cli/app.h"
#include "util/text.h"

namespace jev::cli {

// The short form is added only when non-empty, and the long part falls back to fallbackLong, e.g.
// ("i", "", "install") gives "-i, --install".
std::string aliasLabel(std::string_view shortName, std::string_view longName, std::string_view fallbackLong) {
  std::string_view longPart = longName.empty() ? fallbackLong : longName;
  if (!shortName.empty()) return fmt::format("-{}, --{}", shortName, longPart);
  return fmt::format("--{}", longPart);
}

std::string topCommandAliasLabel(const std::string& name) {
  const auto& table = topCommandAliases();
  if (auto it = table.find(name); it != table.end()) return aliasLabel(it->second.Short, it->second.Long, name);
  return aliasLabel("", "", name);
}

// Only the "config" parent has an alias table; any other parent, or a name not in that table,
// gives plain "--name".
std::string subcommandAliasLabel(const std::string& parent, const std::string& name) {
  if (parent == "config") {
    const auto& table = configSubcommandAliases();
    if (auto it = table.find(name); it != table.end()) return aliasLabel(it->second.Short, it->second.Long, name);
  }
  return "--" + name;
}

std::string commandAliasLabel(const Command& command) {
  std::vector<std::string> words = util::fields(command.FullName);
  // FullName starts with the app name, so fewer than three words (e.g. "jev config") marks a
  // top-level command; otherwise the word before the last is the parent, e.g. "jev config install"
  // gives parent "config".
  if (words.size() < 3) return topCommandAliasLabel(command.Name);
  return subcommandAliasLabel(words[words.size() - 2], command.Name);
}

std::string optionUsage(const Flag& flag) {
  if (!flag.Usage.empty()) return flag.Usage;
  // With no usage text, a boolean flag shows "false" and a flag taking a value shows nothing.
  return flag.TakesValue ? "" : "false";
}

std::vector<optionSpec> optionSpecs(const std::vector<Flag>& flags) {
  std::vector<optionSpec> specs;
  for (const Flag& f : flags) {
    std::string shortForm;
    std::string longForm;
    // The first one-letter name among Name and Alias becomes the short form and the first longer
    // one the long form, e.g. Name "yes" with Alias "y" gives "-y, --yes"; empty names match
    // neither.
    for (const std::string& name : {f.Name, f.Alias}) {
      if (name.size() == 1 && shortForm.empty()) shortForm = "-" + name;
      if (name.size() > 1 && longForm.empty()) longForm = "--" + name;
    }
    // Flags with neither form are skipped, and the help flag is left out of the listing.
    if (shortForm.empty() && longForm.empty()) continue;
    if (longForm == "--help" || shortForm == "-h") continue;
    std::string label = !shortForm.empty() && !longForm.empty() ? shortForm + ", " + longForm
                                                                : (shortForm.empty() ? longForm : shortForm);
    if (f.TakesValue) label += " <value>";
    specs.push_back({label, optionUsage(f)});
  }
  return specs;
}

void writeMultilineIndented(std::FILE* w, std::string_view text, std::string_view indent) {
  for (const std::string& line : util::split(text, "\n")) {
    // Blank or whitespace-only lines are printed without the indent, so they carry no trailing
    // spaces.
    if (util::trimSpace(line).empty()) {
      fmt::print(w, "\n");
    } else {
      fmt::print(w, "{}{}\n", indent, line);
    }
  }
}

void printStyledAppHelp(std::FILE* w, const App& app) {
  fmt::print(w, "USAGE:\n");
  fmt::print(w, "   {} <command> [command options]\n\n", app.Name);
  fmt::print(w, "COMMANDS:\n");
  // Commands print in topCommandOrder rather than App.Commands order; a command whose name is
  // absent from that order is not listed.
  for (const std::string& name : topCommandOrder()) {
    for (const Command& c : app.Commands) {
      if (c.Name == name) fmt::print(w, "   {:<18} {}\n", topCommandAliasLabel(name), c.Usage);
    }
  }
  fmt::print(w, "\nGLOBAL OPTIONS:\n");
  fmt::print(w, "   {:<18} {}\n", "-h, --help", "Show help");
  fmt::print(w, "   {:<18} {}\n", "-v, --version", "Print version");
  fmt::print(w, "   {:<18} {}\n", "--verbose", "Show the engine's log (any command; also -v after it)");
  fmt::print(w, "\nTIP:\n");
  fmt::print(w, "   {} help <command> to see command-specific options.\n", app.Name);
}

void printStyledCommandHelp(std::FILE* w, const Command& command) {
  fmt::print(w, "NAME:\n");
  fmt::print(w, "   {} - {}\n\n", command.FullName, command.Usage);
  fmt::print(w, "ALIASES:\n");
  fmt::print(w, "   {}\n\n", commandAliasLabel(command));
  fmt::print(w, "USAGE:\n");
  fmt::print(w, "   {}\n", command.UsageText.empty() ? command.FullName : command.UsageText);
  if (!util::trimSpace(command.Description).empty()) {
    fmt::print(w, "\nDESCRIPTION:\n");
    writeMultilineIndented(w, command.Description, "   ");
  }
  std::vector<optionSpec> specs = optionSpecs(command.Flags);
  if (!specs.empty()) {
    fmt::print(w, "\nOPTIONS:\n");
    for (const optionSpec& s : specs) fmt::print(w, "   {:<24} {}\n", s.Label, s.Usage);
  }
  if (!command.Subcommands.empty()) {
    fmt::print(w, "\nSUBCOMMANDS:\n");
    for (const Command& sub : command.Subcommands) {
      // The help subcommand is hidden from the subcommand list.
      if (sub.Name == "help") continue;
      fmt::print(w, "   {:<18} {}\n", subcommandAliasLabel(command.Name, sub.Name), sub.Usage);
    }
    std::vector<std::string> words = util::fields(command.FullName);
    // words[0] is the app name, so for FullName "jev config" this prints "jev config <subcommand>
    // --help"; an empty FullName leaves only the command name.
    fmt::print(w, "\n   {} {} <subcommand> --help to see subcommand options.\n", words.empty() ? "" : words[0],
               command.Name);
  }
}

void configureHelpPrinter(App& app) {
  app.helpPrinter = [](std::FILE* w, const App* a, const Command* c) {
    // The app takes precedence when both pointers are set; with neither, nothing is printed.
    if (a != nullptr) {
      printStyledAppHelp(w, *a);
    } else if (c != nullptr) {
      printStyledCommandHelp(w, *c);
    }
  };
}

namespace {

// The block letters of "JEV".
const char* const kBannerArt[] = {
    "░░░░░█████  █████████  ██░░░░░██", "░░░░░░░██░  ██░░░░░░░  ██░░░░░██", "░░░░░░░██░  ██░░░░░░░  ██░░░░░██",
    "░░░░░░░██░  ███████░░  ░██░░░██░", "░██░░░░██░  ██░░░░░░░  ░██░░░██░", "░██░░░░██░  ██░░░░░░░  ░░██░██░░",
    "░░█████░░░  █████████  ░░░███░░░",
};

}  // namespace

void printVersion(const App& app) {
  std::FILE* w = app.Writer;
  std::string top = "/" + std::string(34, '*') + " " + std::string(53, '*');
  fmt::print(w, "{}\n", top);
  fmt::print(w, " *{}\n", std::string(86, ' '));
  for (const char* row : kBannerArt) fmt::print(w, " *\t\t{}\n", row);
  fmt::print(w, " *\n");
  fmt::print(w, " *\t\t░▒▓ {} \xC2\xB7 Just Enough enVironment ▓▒░\n", "JEV");
  std::string rule;
  // Each step appends one three-byte UTF-8 character, so the rule shows 84 columns but is 252
  // bytes long.
  for (int i = 0; i < 84; ++i) rule += "\xE2\x94\x80";
  fmt::print(w, " *\t{}\n", rule);
  fmt::print(w, " *\t{}\n", app.Version);
  fmt::print(w, " *\tA package manager for everyone - Install tools and configs easily\n");
  fmt::print(w, " *\n");
  fmt::print(w, " {}/\n", std::string(88, '*'));
  fmt::print(w, "\n");
  // The version output ends with the full app help.
  printStyledAppHelp(w, app);
}

}  // namespace jev::cli
