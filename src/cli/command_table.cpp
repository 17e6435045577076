/*
 * Builds the jev command-line application and runs it. The command table comes in four groups
 * (tools, discovery, profiles, system), which appCommands joins into one list. Before parsing,
 * rewriteAliasArgs turns alias words such as "-i" or "--install" into command names. runMain wraps
 * runCommand, which sets where the log goes, builds the App with newCLIApp, runs it on the
 * rewritten arguments, and then flushes standard output, so that a failed write also counts as a
 * failure. The alias maps and the command order are function-local statics built once per process;
 * the command vectors are built again at each call.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <string_view>
#include <system_error>

#include "cli/actions.h"
#include "cli/app.h"
#include "cli/command_support.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::cli {

// Given to App::Version. The CommandNotFound handler in newCLIApp prints it too, through
// printVersion.
const char* const version = "v0.51";

namespace {

// Flag's fields in order are name, alias, whether it takes a value, and usage. A bool flag takes
// no value, so its word is never followed by an argument.
Flag boolFlag(std::string name, std::string alias, std::string usage) {
  return Flag{std::move(name), std::move(alias), false, std::move(usage)};
}

// The same layout with the value field true. The completion scripts read it as an option after
// which names are not offered.
Flag stringFlag(std::string name, std::string alias, std::string usage) {
  return Flag{std::move(name), std::move(alias), true, std::move(usage)};
}

// Has no short alias, so "--json" is its only spelling. Several commands of several groups share
// it.
Flag jsonFlag() { return boolFlag("json", "", "Print the result as one JSON document"); }

// Used by both inspect commands, the top-level one and "config inspect". Only their usage lines
// differ.
const char* const kInspectDescription =
    "Fetch and display a remote community profile's tools and dotfiles without installing anything.\n"
    "Pass a dotfile name as the second argument to view its raw contents.\n"
    "\n"
    "Examples:\n"
    "  jev inspect https://github.com/user/jev-profile  # inspect a repository\n"
    "  jev inspect 4               # number from 'jev search -c <query>'\n"
    "  jev inspect 4 .tmux.conf    # view a specific dotfile's raw contents";

// Called twice, once for each place "inspect" stands. Both copies run inspectAction, so "jev
// inspect 4" and "jev config inspect 4" behave alike.
Command inspectCommand(std::string usageText) {
  return Command{
      .Name = "inspect",
      .Usage = "Inspect a community profile before installing",
      .UsageText = std::move(usageText),
      .Description = kInspectDescription,
      .action = inspectAction,
  };
}

const char* const kCatalogDescription =
    "Follow course catalogs a teacher publishes: a signed .tar.gz over https (its signature at\n"
    "<url>.asc, checked against the key given with --key) or a git repository (pinned by commit,\n"
    "fast-forward only). Their tools and profiles are laid over the built-in catalog in the order\n"
    "added; ~/.jev/catalog is laid over them. Nothing is fetched but by 'jev catalog update'.\n"
    "\n"
    "Examples:\n"
    "  jev catalog add cs101 https://example.edu/cs101.tar.gz --key teacher.asc\n"
    "  jev catalog add cs101 https://example.edu/cs101.git\n"
    "  jev catalog update\n"
    "  jev catalog list\n"
    "  jev catalog remove cs101";

// The parent has catalogAction as its own action, next to four subcommands that each have their
// own action. Only "add" declares flags: --key/-k, which takes a value, and
// --insecure-no-signature, a bool.
Command catalogCommand() {
  return Command{
      .Name = "catalog",
      .Usage = "Manage catalog sources (course catalogs that update)",
      .UsageText = "jev catalog <add|update|list|remove> [options]",
      .Description = kCatalogDescription,
      .Subcommands =
          {
              Command{
                  .Name = "add",
                  .Usage = "Add a catalog source",
                  .UsageText = "jev catalog add <name> <source> [--key <file.asc>] [--insecure-no-signature]",
                  .Description = "<source> is an https (or loopback http) address of a .tar.gz holding catalog/\n"
                                 "and/or profiles/, signed at <source>.asc, or a git address or local path.",
                  .Flags = {stringFlag("key", "k", "The publisher's public key (an .asc file)"),
                            boolFlag("insecure-no-signature", "", "Add an archive source without a signature")},
                  .action = catalogAddAction,
              },
              Command{
                  .Name = "update",
                  .Usage = "Fetch every (or the named) catalog source",
                  .UsageText = "jev catalog update [name]...",
                  .action = catalogUpdateAction,
              },
              Command{
                  .Name = "list",
                  .Usage = "List the catalog sources",
                  .UsageText = "jev catalog list [--json]",
                  .Flags = {jsonFlag()},
                  .action = catalogListAction,
              },
              Command{
                  .Name = "remove",
                  .Usage = "Remove a catalog source and its tree",
                  .UsageText = "jev catalog remove <name>",
                  .Description = "Tools installed from the source stay installed and keep working.",
                  .action = catalogRemoveAction,
              },
          },
      .action = catalogAction,
  };
}

}  // namespace

// Its order (install, remove, update, list) is the first four entries of topCommandOrder.
// install's "-v" is a command flag, apart from the app-level "-v" that rewriteAliasArgs turns into
// "version" when it stands alone.
std::vector<Command> toolCommands() {
  return {
      Command{
          .Name = "install",
          .Usage = "Install a tool",
          .UsageText = "jev install [--verbose|-v] <tool[@version]|course-code|search-number>...",
          .Description = "Install a tool or apply a course profile.\n"
                         "\n"
                         "Examples:\n"
                         "  jev install binwalk         # latest version\n"
                         "  jev install binwalk@2.3.4   # exact version\n"
                         "  jev install binwalk@2       # major version (e.g., v2.x)\n"
                         "  jev install KTX407BR2C      # course code \xE2\x80\x94 installs the full profile",
          .Flags = {boolFlag("verbose", "v", "Show detailed output")},
          .action = installAction,
      },
      Command{
          .Name = "remove",
          .Usage = "Remove a tool",
          .UsageText = "jev remove <tool[@version]>...",
          .Description = "Remove an installed tool.\n"
                         "\n"
                         "Examples:\n"
                         "  jev remove binwalk       # remove (auto-detect version)\n"
                         "  jev remove binwalk@2.3.4 # remove specific version",
          .action = removeAction,
      },
      Command{
          .Name = "update",
          .Usage = "Update installed tools to their latest catalog version",
          .UsageText = "jev update [--json] [tool-id... | --all [--dry-run]]",
          .Description = "Update one tool or check all installed tools for available updates.\n"
                         "\n"
                         "Examples:\n"
                         "  jev update           # show update status for all installed tools\n"
                         "  jev update nmap      # update nmap to latest catalog version\n"
                         "  jev update --all     # install every available update",
          .Flags = {boolFlag("all", "a", "Install every available update"),
                    boolFlag("dry-run", "n", "With --all: list the updates, install nothing"), jsonFlag()},
          .action = updateAction,
      },
      Command{
          .Name = "list",
          .Usage = "List tools",
          .UsageText = "jev list [--all|-a] [--category|-c <name>] [--json]",
          .Description = "List installed or available tools",
          .Flags = {boolFlag("all", "a", "List all available tools in catalog"),
                    stringFlag("category", "c", "Filter by category (e.g., 'security', 'development')"), jsonFlag()},
          .action = listAction,
      },
  };
}

// search's four bool filters each get a one-letter alias, and the flag description explains how
// they combine. inspect is built here with its top-level usage text.
std::vector<Command> discoveryCommands() {
  return {
      Command{
          .Name = "search",
          .Usage = "Search for tools, profiles, and community profiles",
          .UsageText = "jev search [keyword] [--all|-a] [--tools|-t] [--profiles|-p] [--community|-c] [--json]",
          .Description = "Fuzzy-search the tool catalog, local profiles, and the community profile index.\n"
                         "Results are numbered \xE2\x80\x94 use the number directly in install/apply commands.\n"
                         "\n"
                         "FILTER FLAGS:\n"
                         "  -t, --tools      Show tools only\n"
                         "  -p, --profiles   Show local profiles only\n"
                         "  -c, --community  Show community profiles only\n"
                         "  -a, --all        List everything without a keyword\n"
                         "\n"
                         "Flags can be combined and used with or without a keyword:\n"
                         "  jev search nmap              Search all sections for 'nmap'\n"
                         "  jev search nmap -t           Search tools only\n"
                         "  jev search nmap -t -c        Search tools and community profiles\n"
                         "  jev search -t                List all tools\n"
                         "  jev search -a                List everything\n"
                         "\n"
                         "After a search, use result numbers directly:\n"
                         "  jev install 1                Install result [1] (if it is a tool)\n"
                         "  jev apply 3                  Apply result [3] (if it is a profile)\n"
                         "  jev config inspect 4         Inspect result [4] (if it is a community profile)",
          .Flags = {boolFlag("all", "a", "List everything (no keyword required)"),
                    boolFlag("tools", "t", "Search tools only"),
                    boolFlag("profiles", "p", "Search local profiles only"),
                    boolFlag("community", "c", "Search community profiles only"), jsonFlag()},
          .action = searchAction,
      },
      inspectCommand("jev inspect <github-url|search-number> [dotfile]"),
      Command{
          .Name = "verify",
          .Usage = "Verify a file's SHA-256 hash",
          .UsageText = "jev verify <file> (<expected-sha256-or-hash-file> | --catalog)",
          .Description = "Compute the SHA-256 digest of a file and compare it to an expected value, or\n"
                         "print the lines a catalog entry for the file takes.\n"
                         "\n"
                         "Examples:\n"
                         "  jev verify /path/to/file abc123...  # compare to inline hash\n"
                         "  jev verify /path/to/file hash.txt   # compare to hash stored in a file\n"
                         "  jev verify tool.tar.gz --catalog    # sha256, size, format and bin_path to paste",
          .Flags = {boolFlag("catalog", "", "Print the sha256, size, format and bin_path lines of a catalog entry")},
          .action = verifyAction,
      },
      Command{
          .Name = "version",
          .Usage = "Print version",
          .UsageText = "jev version [--json]",
          .Flags = {jsonFlag()},
          .action = versionAction,
      },
  };
}

// config has subcommands only for install and inspect, which match the two rows of
// configSubcommandAliases.
std::vector<Command> profileCommands() {
  return {
      Command{
          .Name = "apply",
          .Usage = "Apply a tool profile",
          .UsageText = "jev apply [--json] [profile-id|search-number]",
          .Description = "Apply a curated profile that installs multiple tools and configs at once.\n"
                         "\n"
                         "Example: jev apply KTX407BR2C",
          .Flags = {jsonFlag()},
          .action = applyAction,
      },
      Command{
          .Name = "config",
          .Usage = "Manage dotfiles configurations",
          .UsageText = "jev config <install|inspect> [options]",
          .Description = "Install, remove, or list dotfiles configurations",
          .Subcommands =
              {
                  Command{
                      .Name = "install",
                      .Usage = "Install dotfiles from a git repo",
                      .UsageText = "jev config install [--id|-i <id>] [--map|-m <src:dst>]... [--yes|-y] "
                                   "[--dry-run|-n] <repo-or-path>",
                      .Description = "Clone a git repo and apply dotfiles.\n"
                                     "Without --map, lists the configuration files it recognises and asks which\n"
                                     "to apply (all, none, or numbers such as '1 3,4').\n"
                                     "\n"
                                     "Examples:\n"
                                     "  jev config install /tmp/dotfiles-demo\n"
                                     "  jev config install user/repo\n"
                                     "  jev config install https://github.com/user/dotfiles\n"
                                     "  jev config install -m nvim:~/.config/nvim -m .bashrc:~/.bashrc ./dots",
                      .Flags = {stringFlag("id", "i", "Dotfile ID (default: repo name)"),
                                stringFlag("map", "m",
                                           "File mapping src:dst (e.g., 'aliases.sh:.bash_aliases'); repeatable, "
                                           "a directory maps every file under it"),
                                boolFlag("yes", "y", "Apply every recognised file, install scripts included"),
                                boolFlag("dry-run", "n", "Show what would be placed and backed up; change nothing")},
                      .action = configInstallAction,
                  },
                  inspectCommand("jev config inspect <github-url|search-number> [dotfile]"),
              },
          .action = configAction,
      },
  };
}

// "__complete" is the last entry. entriesOf in completion.cpp skips names starting with "_", so it
// is never offered, and topCommandOrder does not list it.
std::vector<Command> systemCommands() {
  return {
      Command{
          .Name = "restore",
          .Usage = "Remove all JEV-managed tools and reset to a clean state",
          .UsageText = "jev restore [--yes|-y]",
          .Description = "Uninstalls every tool JEV has installed and removes ~/.jev/tools/ and ~/.jev/bin/.\n"
                         "The download cache (~/.jev/cache/) is kept so re-installation is fast.\n"
                         "Dotfile backups created by JEV are not touched.\n"
                         "\n"
                         "Use this when you want a completely clean slate after a course.",
          .Flags = {boolFlag("yes", "y", "Skip confirmation prompt")},
          .action = restoreAction,
      },
      Command{
          .Name = "serve",
          .Usage = "Run the JSON-RPC backend over stdio (used by jev-tui)",
          .UsageText = "jev serve --stdio",
          .Description = "Expose the JEV engine as a JSON-RPC 2.0 NDJSON server.\n"
                         "Reads requests from stdin, writes responses to stdout, and engine logs to stderr.\n"
                         "This is what jev-tui, the full-screen terminal UI, talks to.",
          .Flags = {boolFlag("stdio", "s", "Use stdin/stdout for transport (currently the only option)")},
          .action = serveAction,
      },
      Command{
          .Name = "bubble",
          .Usage = "Start an ephemeral bubble session",
          .UsageText = "jev bubble",
          .Description = "Creates a temporary JEV environment under /tmp/jev-bubble-<id>/.\n"
                         "All tools and configs are installed there and removed when you exit.\n"
                         "Use on shared machines, friend's laptop, or for risk-free testing.",
          .action = bubbleAction,
      },
      Command{
          .Name = "doctor",
          .Usage = "Check system health and configuration",
          .UsageText = "jev doctor [--json]",
          .Description = "Inspect the real system state: PATH, metadata integrity, and cache usage.",
          .Flags = {jsonFlag()},
          .action = doctorAction,
      },
      Command{
          .Name = "mirror",
          .Usage = "Write the downloads of tools into a folder for a classroom mirror",
          .UsageText = "jev mirror <dir> [tool|profile]...",
          .Description = "Download and verify the release archives of the named tools and profiles (every tool\n"
                         "when none is named), for every platform, into <dir>/<host>/<path>. Files already\n"
                         "there with the right SHA-256 are skipped. Serve <dir> with any static web server and\n"
                         "point the download-mirror setting (or JEV_MIRROR) at it; a lab without internet can\n"
                         "use the folder itself.\n"
                         "\n"
                         "Examples:\n"
                         "  jev mirror ./mirror KTX407BR2C       # the tools of a course\n"
                         "  (cd mirror && python3 -m http.server 8000)\n"
                         "  JEV_MIRROR=http://teacher.local:8000 jev apply KTX407BR2C",
          .action = mirrorAction,
      },
      catalogCommand(),
      Command{
          .Name = "completion",
          .Usage = "Print a shell completion script",
          .UsageText = "jev completion <bash|zsh|fish>",
          .Description = "Print the completion script of a shell.\n"
                         "\n"
                         "Examples:\n"
                         "  source <(jev completion bash)                              # in ~/.bashrc\n"
                         "  source <(jev completion zsh)                               # in ~/.zshrc\n"
                         "  jev completion fish > ~/.config/fish/completions/jev.fish",
          .action = completionAction,
      },
      // Not listed by help: what the completion scripts ask for ids.
      Command{
          .Name = "__complete",
          .Usage = "Print the ids a completion offers",
          .UsageText = "jev __complete <tools|installed|profiles>",
          .action = completeIDsAction,
      },
  };
}

std::vector<Command> appCommands() {
  // Moved, not copied: every command is built once at each start.
  std::vector<Command> all = toolCommands();
  // The three group builders share one function type, so they fit in one initializer list. The
  // groups are appended in the order discovery, profile, system, after the tool group.
  for (auto make : {discoveryCommands, profileCommands, systemCommands}) {
    std::vector<Command> group = make();
    // Move iterators move each Command out of the temporary group vector, since that vector is
    // dropped at the end of the loop body.
    all.insert(all.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  }
  return all;
}

// Names every top-level command of appCommands except "__complete", in group order. It is a
// static, so the reference stays valid after the call returns.
const std::vector<std::string>& topCommandOrder() {
  static const std::vector<std::string> order = {"install", "remove",  "update", "list",    "search",    "inspect",
                                                 "verify",  "version", "apply",  "config",  "restore",   "serve",
                                                 "bubble",  "doctor",  "mirror", "catalog", "completion"};
  return order;
}

const std::map<std::string, commandAlias>& topCommandAliases() {
  // An immediately invoked lambda fills the map once, on the first call; each later call returns
  // the same map.
  static const std::map<std::string, commandAlias> aliases = [] {
    std::map<std::string, commandAlias> m;
    // Each row is a command name and its short letter; "" means the command has no short alias.
    // Mirror, catalog and completion get only their long form, such as "--mirror".
    const std::pair<const char*, const char*> rows[] = {
        {"install", "i"}, {"remove", "r"},  {"update", "u"}, {"list", "l"},   {"search", "s"},   {"inspect", "x"},
        {"verify", "k"},  {"version", "v"}, {"apply", "a"},  {"config", "c"}, {"restore", "o"},  {"serve", "n"},
        {"bubble", "b"},  {"doctor", "d"},  {"mirror", ""},  {"catalog", ""}, {"completion", ""}};
    // commandAlias holds the short letter first and the long word second. The long word is always
    // the command's own name, so "-i" and "--install" both become "install".
    for (auto [name, letter] : rows) m[name] = commandAlias{letter, name};
    return m;
  }();
  return aliases;
}

// Only config's two subcommands have aliases: "-i"/"--install" and "-x"/"--inspect". They are
// applied only right after "config", or after "help config".
const std::map<std::string, commandAlias>& configSubcommandAliases() {
  static const std::map<std::string, commandAlias> aliases = {
      {"install", {"i", "install"}},
      {"inspect", {"x", "inspect"}},
  };
  return aliases;
}

namespace {

// Replaces `arg` by the command name when it is "-<short>" or "--<long>" of
// a row of `table`.
void matchAlias(std::string& arg, const std::map<std::string, commandAlias>& table) {
  for (const auto& [name, alias] : table) {
    // The empty check matters: for a row with no short letter, "-" + "" is "-", so a lone "-"
    // argument would otherwise become "mirror" or "catalog". The first row that matches in name
    // order wins, and then the function returns.
    if ((!alias.Short.empty() && arg == "-" + alias.Short) || arg == "--" + alias.Long) {
      arg = name;
      return;
    }
  }
}

}  // namespace

std::vector<std::string> rewriteAliasArgs(const std::vector<std::string>& args) {
  // Works on a copy. Element 0 is the program name, so the command word is searched for from index
  // 1.
  std::vector<std::string> out = args;
  // Leading verbose options stand before the command: "-v" alone is the
  // version, followed by more it is --verbose.
  size_t c = 1;
  // Stops at the last argument: for ["jev","-v","-i","nmap"] index 1 becomes "--verbose" and c
  // stops at 2, pointing at "-i". For ["jev","-v"] the loop never runs, and "-v" is left to be
  // matched as the version alias.
  for (; c + 1 < out.size() && (out[c] == "-v" || out[c] == "--verbose"); ++c) out[c] = "--verbose";
  // No command word at all, as in ["jev"] or an empty vector, so the arguments are returned
  // unchanged and nothing is indexed out of range.
  if (out.size() < c + 1) return out;
  // Continuing the first example, "-i" becomes "install", which gives
  // ["jev","--verbose","install","nmap"]. With ["jev","-v"] the word becomes "version".
  matchAlias(out[c], topCommandAliases());
  // Checked after the top-level rewrite, so "jev -c -i repo" first becomes "config -i" and then
  // "config install".
  if (out.size() >= c + 2 && out[c] == "config") matchAlias(out[c + 1], configSubcommandAliases());
  // "jev help -c -x": this line turns "-c" into "config", which lets the next check see "config"
  // and turn "-x" into "inspect".
  if (out.size() >= c + 2 && out[c] == "help") matchAlias(out[c + 1], topCommandAliases());
  if (out.size() >= c + 3 && out[c] == "help" && out[c + 1] == "config") {
    matchAlias(out[c + 2], configSubcommandAliases());
  }
  return out;
}

// Recurses into Subcommands, so nested commands such as "catalog add" or "config install" get the
// setting as well as the top level.
void enableShortOptionHandling(std::vector<Command>& commands) {
  for (Command& c : commands) {
    c.UseShortOptionHandling = true;
    enableShortOptionHandling(c.Subcommands);
  }
}

App newCLIApp() {
  App app;
  app.Name = "jev";
  app.Version = version;
  // The application's own flag. Its short form "-v" only reaches the parser when rewriteAliasArgs
  // has not already turned it into the "version" command.
  app.Flags = {boolFlag("version", "v", "Print version")};
  // A fresh table on each call. The App owns it, and completion.cpp later reads it back through
  // ctx.app.
  app.Commands = appCommands();
  app.UseShortOptionHandling = true;
  enableShortOptionHandling(app.Commands);
  // A common flag that has the same short letter as --version. Leading verbose words are
  // normalised to "--verbose" before parsing, which keeps the two apart.
  app.CommonFlags = {boolFlag("verbose", "v", "Show the engine's log on standard error")};
  app.DefaultAction = runAppAction;
  // The error itself goes to standard error with the others.
  app.CommandNotFound = [](Context& ctx, const std::string&) { printVersion(ctx.app); };
  // Runs before the chosen action. Any verbose flag sends the log to standard error, overriding
  // the silence that runCommand set up when JEV_VERBOSE was not on.
  app.BeforeAction = [](Context& ctx) {
    if (ctx.AnyBool("verbose")) util::standardLog().setOutput(stderr);
  };
  configureHelpPrinter(app);
  return app;
}

namespace {

// The status of a command whose reader closed standard output, as a shell
// reports a program that SIGPIPE ended (`ls | head`).
constexpr int kBrokenPipeStatus = 128 + SIGPIPE;

// Every write to standard output, checked at the end: a full disk or a
// closed descriptor is a failure of the command, not a silent exit 0.
Status flushStandardOutput() {
  // Cleared first so that an errno left over from an earlier call is not blamed on this flush.
  errno = 0;
  // fflush writes out what is still buffered. ferror also catches a write that failed earlier and
  // set the stream's error flag, even when this flush succeeds.
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return {};
  // When nothing set errno, EIO stands in as the cause. The errno chosen here is what runCommand's
  // broken-pipe check compares.
  return fail(Error::fromSyscall("write standard output", errno != 0 ? errno : EIO));
}

// Every failure path of runMain ends here, or in runCommand's "st ? 0 : 1", so a failure exits
// with status 1.
int printError(std::string_view message) {
  printErrorLine(message);
  return 1;
}

// JEV_VERBOSE=1 (or "true", in any case) shows the log as --verbose does.
bool verboseFromEnvironment() {
  // Lower-cased first, so "TRUE" or "True" counts. Any other value, "yes" for example, leaves the
  // log silent.
  std::string v = util::getenvOr("JEV_VERBOSE");
  // The character is cast to unsigned char because std::tolower is only defined for values of
  // unsigned char or EOF.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return v == "1" || v == "true";
}

int runCommand(const std::vector<std::string>& args) {
  // Quiet unless asked: a command shows its own output and its error line.
  util::standardLog().setOutput(verboseFromEnvironment() ? stderr : nullptr);
  // Warnings reach standard error whether or not the log is on.
  util::standardLog().setWarnings(stderr);
  App app = newCLIApp();
  Status st = app.Run(rewriteAliasArgs(args));
  // Flushed before any error line is printed, so the command's own output comes before its error
  // line when both go to one terminal.
  Status written = flushStandardOutput();
  // Checked first: when the reader has gone (`jev list | head`), the exit status is 128 + SIGPIPE
  // (141 where SIGPIPE is 13) and no error line is printed, even if the command itself failed.
  if (!written && written.error().code() == std::errc::broken_pipe) return kBrokenPipeStatus;
  // ErrReported means the command already printed its lines, as forEachName does for several
  // names, so only the other failures are printed here.
  if (!st && !errorIs(st.error(), ErrReported)) printErrorLine(st.error().message());
  // A write failure gets its own line, after the command's error when there is one, and always
  // exits with 1.
  if (!written) return printError(written.error().message());
  return st ? 0 : 1;
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
  // Output goes through fmt, which throws when standard output is closed;
  // nothing else may end the process with an uncaught exception either.
  try {
    // Besides the write failures described above, runCommand can throw out of any action; each
    // handler below turns the exception into an error line and exit status 1.
    return runCommand(args);
  } catch (const std::system_error& e) {
    // fmt throws when a write fails; its own wording says no file.
    if (e.code() == std::errc::broken_pipe) return kBrokenPipeStatus;
    // When stdout's error flag is set, the message is rebuilt from the exception's error value in
    // the words flushStandardOutput uses, instead of fmt's own text.
    if (std::ferror(stdout) != 0)
      return printError(Error::fromSyscall("write standard output", e.code().value()).message());
    // Any other system error is printed with the text it carries.
    return printError(e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught before std::exception, its base class, so it gets a fixed message rather
    // than what() of the library.
    return printError("out of memory");
  } catch (const std::exception& e) {
    return printError(e.what());
  } catch (...) {
    // Anything thrown that is not a std::exception, so there is no message to show.
    return printError("unexpected failure");
  }
}

}  // namespace jev::cli
