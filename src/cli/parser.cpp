/*
 * Parses a command line against a tree of Command tables and runs the chosen command's action.
 * App::Run wraps the application's commands in a root command, and prepare gives each command its
 * full name and a help subcommand. runCommand then parses one level's options with parseFlags,
 * builds a Context chained to its parent, and either descends into the named subcommand or runs
 * the action. Option values are stored under the flag's long name with every value kept, so
 * Context::String returns the last value and Strings returns all of them. Unknown names fail with
 * ErrUnknownCommand, plus a suggestion from closestName, which ranks candidates with editDistance.
 */
#include "cli/parser.h"

#include <algorithm>
#include <utility>

#include "util/text.h"

namespace jev::cli {
namespace {

// flagsOf adds this to every command's options, so -h and --help always parse, and runCommand then
// shows help instead of running the action.
const Flag kHelpFlag{"help", "h", false, "show help"};

// Values are keyed by the flag's long name even when its alias was typed; positional holds
// everything not read as an option.
struct Parsed {
  std::map<std::string, std::vector<std::string>> values;  // every value given, in order
  std::vector<std::string> positional;
};

const Flag* lookupFlag(const std::vector<Flag>& flags, std::string_view name) {
  for (const Flag& f : flags) {
    if (f.Name == name || f.Alias == name) return &f;
  }
  return nullptr;
}

// Accepts only these twelve spellings, e.g. --json=T is true; anything else, such as yes, fails
// and leaves out unchanged.
bool parseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return out = true, true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return out = false, true;
  return false;
}

// Whether every letter of `-abc` names a defined option.
bool splittable(const std::vector<Flag>& flags, std::string_view name) {
  // A one-letter unknown name must not split, or -x would be replaced by -x again and again
  // without end.
  if (name.size() < 2) return false;
  for (char c : name) {
    if (lookupFlag(flags, std::string_view(&c, 1)) == nullptr) return false;
  }
  return true;
}

// Reads options up to the first positional argument, or, `interspersed`,
// among all of them; "--" ends them either way.
Result<Parsed> parseFlags(const std::vector<Flag>& flags, std::vector<std::string> args, bool shortHandling,
                          bool interspersed) {
  Parsed parsed;
  size_t i = 0;
  while (i < args.size()) {
    // This is a copy because the short-option split below erases from and inserts into args, which
    // would leave a reference dangling.
    const std::string arg = args[i];
    // A lone "-" or any word without a leading '-' is positional; without interspersed it stops
    // option reading, and the rest is appended after the loop.
    if (arg.size() < 2 || arg[0] != '-') {
      if (!interspersed) break;
      parsed.positional.push_back(arg);
      ++i;
      continue;
    }
    size_t minuses = 1;
    if (arg[1] == '-') {
      minuses = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(minuses);
    // This rejects forms such as ---x, -=v and --=v.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(Error("malformed option " + arg));
    ++i;
    bool hasValue = false;
    std::string value;
    // Searching from 1 is enough because a leading '=' was rejected above; e.g. --category=web
    // gives the name category and the value web.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    const std::string typed = arg.substr(0, minuses) + name;  // the option as written, without its value
    const Flag* flag = lookupFlag(flags, name);
    if (flag == nullptr) {
      // Only an unknown single-dash word without a value is split: with flags t and c, -tc becomes
      // -t -c, while -tc=x fails as unknown.
      if (shortHandling && minuses == 1 && !hasValue && splittable(flags, name)) {
        // Replace "-abc" by "-a -b -c" and read on from the first of them.
        std::vector<std::string> parts;
        for (char c : name) parts.push_back(std::string("-") + c);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i - 1));
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(i - 1), parts.begin(), parts.end());
        // i had already moved past the word; stepping back makes the loop read -t next.
        --i;
        continue;
      }
      return fail(Error("unknown option " + typed));
    }
    // A boolean option takes a value only after '=', never from the next argument.
    if (!flag->TakesValue) {
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        return fail(errorf("invalid boolean value {} for {}: expected true or false", util::goQuote(value), typed));
      }
      // The value is stored as "true" or "false" so that Context::Bool can compare text.
      value = b ? "true" : "false";
    } else if (!hasValue) {
      if (i >= args.size()) return fail(Error("option " + typed + " needs a value"));
      // For example, --category web consumes web as the value.
      value = args[i++];
    }
    // Because the key is the long name, -c and --category append to the same list.
    parsed.values[flag->Name].push_back(value);
  }
  // Everything from the stop point on is positional, including words after "--" that start with
  // '-'.
  parsed.positional.insert(parsed.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

// This is declared ahead because makeHelpCommand refers to it.
Status helpAction(Context& ctx);

Command makeHelpCommand() {
  Command help;
  help.Name = "help";
  help.Usage = "Shows a list of commands or help for one command";
  help.action = helpAction;
  return help;
}

// The application's help for its own level, else the command's.
void showHelp(const App& app, const Command& cmd, bool appLevel) {
  if (appLevel) {
    app.showAppHelp();
  } else {
    app.showCommandHelp(cmd);
  }
}

// Gives every command its full name and every command with subcommands its
// own `help` subcommand.
void prepare(Command& cmd, const std::string& parentName) {
  cmd.FullName = parentName.empty() ? cmd.Name : parentName + " " + cmd.Name;
  // A command that defines its own help keeps it; commands without subcommands get only the -h
  // option.
  if (!cmd.Subcommands.empty() && cmd.find("help") == nullptr) cmd.Subcommands.push_back(makeHelpCommand());
  for (Command& sub : cmd.Subcommands) prepare(sub, cmd.FullName);
}

// `help [command [subcommand ...]]`, run inside the command whose help is asked.
Status helpAction(Context& ctx) {
  // The help subcommand runs as a child, so its parent is the level whose help is asked.
  Context& target = ctx.parent != nullptr ? *ctx.parent : ctx;
  const std::vector<std::string>& args = ctx.Args();
  if (args.empty()) {
    showHelp(ctx.app, *target.command, target.isAppLevel());
    return {};
  }
  const Command* found = target.command->find(args[0]);
  if (found == nullptr) {
    if (ctx.app.CommandNotFound) {
      ctx.app.CommandNotFound(target, args[0]);
    } else {
      showHelp(ctx.app, *target.command, target.isAppLevel());
    }
    // This fails even after printing help, so the exit status shows that the topic was unknown.
    return fail(unknownCommandError(args[0], *target.command));
  }
  for (size_t k = 1; k < args.size(); ++k) {
    const Command* sub = found->find(args[k]);
    // The walk stops at the deepest matching name, so `help remote add x` shows remote add; a
    // trailing help shows its parent.
    if (sub == nullptr || sub->Name == "help") break;
    found = sub;
  }
  ctx.app.showCommandHelp(*found);
  return {};
}

}  // namespace

const Command* Command::find(std::string_view name) const {
  for (const Command& c : Subcommands) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

// An option that was not given reads as "", and so as false.
bool Context::Bool(const std::string& name) const { return String(name) == "true"; }

// The walk goes up the parent chain, so a flag given before the command name still counts.
bool Context::AnyBool(const std::string& name) const {
  for (const Context* c = this; c != nullptr; c = c->parent) {
    if (c->Bool(name)) return true;
  }
  return false;
}

const Error ErrUnknownCommand = Error::sentinel("unknown command");

// One row holds the distances from a's first i bytes to each prefix of b, and diagonal keeps the
// old row[j-1]; e.g. instal against install gives 1.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first candidate in order on a tie.
std::optional<std::string_view> closestName(std::string_view name, const std::vector<std::string_view>& candidates) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string_view> best;
  // Starting at 3 lets only distances 0 to 2 win; a prefix scores 0, e.g. ins picks install, and
  // strict < keeps the first candidate on a tie.
  size_t bestDistance = 3;
  for (std::string_view c : candidates) {
    size_t d = c.starts_with(name) ? 0 : editDistance(name, c);
    if (d < bestDistance) best = c, bestDistance = d;
  }
  return best;
}

std::string didYouMean(std::string_view name, const std::vector<std::string_view>& candidates) {
  auto near = closestName(name, candidates);
  return near ? "\nDid you mean " + util::goQuote(*near) + "?" : "";
}

Error unknownCommandError(const std::string& name, const Command& level) {
  std::vector<std::string_view> names;
  for (const Command& c : level.Subcommands) {
    if (!c.Name.starts_with('_')) names.push_back(c.Name);  // hidden helpers are never suggested
  }
  return Error::wrapping("unknown command " + util::goQuote(name) + didYouMean(name, names), {ErrUnknownCommand});
}

std::string Context::String(const std::string& name) const {
  auto it = values_.find(name);
  // A stored list is never empty because parseFlags creates entries only by push_back.
  return it == values_.end() ? std::string() : it->second.back();
}

std::vector<std::string> Context::Strings(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

void App::showAppHelp() const {
  if (helpPrinter) {
    helpPrinter(Writer, this, nullptr);
    return;
  }
  std::fprintf(Writer, "%s %s\n", Name.c_str(), Version.c_str());
}

void App::showCommandHelp(const Command& command) const {
  if (helpPrinter) {
    helpPrinter(Writer, nullptr, &command);
    return;
  }
  std::fprintf(Writer, "%s - %s\n", command.FullName.c_str(), command.Usage.c_str());
}

namespace {

// The command's options, the help option and the common options it does not
// define itself (without an alias it already uses).
std::vector<Flag> flagsOf(const App& app, const Command& cmd) {
  std::vector<Flag> flags = cmd.Flags;
  flags.push_back(kHelpFlag);
  // common is taken by value so its alias can be cleared without changing app.CommonFlags.
  for (Flag common : app.CommonFlags) {
    if (lookupFlag(flags, common.Name) != nullptr) continue;
    if (lookupFlag(flags, common.Alias) != nullptr) common.Alias.clear();
    flags.push_back(std::move(common));
  }
  return flags;
}

Status runCommand(App& app, const Command& cmd, Context* parent, const std::vector<std::string>& args) {
  bool hasSubcommands = !cmd.Subcommands.empty();
  // Commands with subcommands stop at the first positional, so options after a subcommand's name
  // are parsed at that subcommand's level.
  auto parsed = parseFlags(flagsOf(app, cmd), args, cmd.UseShortOptionHandling, !hasSubcommands);
  if (!parsed) {
    std::fprintf(app.Writer, "Incorrect Usage: %s\n\n", parsed.error().message().c_str());
    // No parent means the root, which shows the application help.
    showHelp(app, cmd, parent == nullptr);
    return fail(parsed.error());
  }
  Context ctx(app, &cmd, parent, std::move(parsed->values), std::move(parsed->positional));
  if (ctx.Bool("help")) {
    showHelp(app, cmd, ctx.isAppLevel());
    return {};
  }
  const std::vector<std::string>& positional = ctx.Args();
  if (hasSubcommands && !positional.empty()) {
    const Command* sub = cmd.find(positional.front());
    if (sub == nullptr) {
      showHelp(app, cmd, ctx.isAppLevel());
      return fail(unknownCommandError(positional.front(), cmd));
    }
    std::vector<std::string> rest(positional.begin() + 1, positional.end());
    // This recurses with the remaining words; the new context points back at this one for AnyBool
    // and help.
    return runCommand(app, *sub, &ctx, rest);
  }
  // BeforeAction runs only for the command finally reached, never for -h or for a failed parse.
  if (app.BeforeAction) app.BeforeAction(ctx);
  if (cmd.action) return cmd.action(ctx);
  // A command without an action just shows its own help and succeeds.
  app.showCommandHelp(cmd);
  return {};
}

}  // namespace

Status App::Run(const std::vector<std::string>& args) {
  Command root;
  root.Name = Name;
  root.Flags = Flags;
  // Commands is moved into the root and reassigned from it after prepare.
  root.Subcommands = std::move(Commands);
  root.action = DefaultAction;
  root.UseShortOptionHandling = UseShortOptionHandling;
  prepare(root, "");
  // Help on the application lists its commands as prepared here (one copy:
  // the command table is rebuilt at every start).
  Commands = root.Subcommands;
  // args[0] is the program name and is dropped; an empty args gives no arguments.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  return runCommand(*this, root, nullptr, rest);
}

}  // namespace jev::cli
