// The built `jev` binary, driven as a user would.
#include <gtest/gtest.h>

#include <filesystem>

#include "jev_test.h"

namespace jev::test {
namespace {

// The top-level help, compared whole. Any change of wording, order or column width in the command
// list fails every test that embeds it.
const std::string kAppHelp = R"(USAGE:
   jev <command> [command options]

COMMANDS:
   -i, --install      Install a tool
   -r, --remove       Remove a tool
   -u, --update       Update installed tools to their latest catalog version
   -l, --list         List tools
   -s, --search       Search for tools, profiles, and community profiles
   -x, --inspect      Inspect a community profile before installing
   -k, --verify       Verify a file's SHA-256 hash
   -v, --version      Print version
   -a, --apply        Apply a tool profile
   -c, --config       Manage dotfiles configurations
   -o, --restore      Remove all JEV-managed tools and reset to a clean state
   -n, --serve        Run the JSON-RPC backend over stdio (used by jev-tui)
   -b, --bubble       Start an ephemeral bubble session
   -d, --doctor       Check system health and configuration
   --mirror           Write the downloads of tools into a folder for a classroom mirror
   --catalog          Manage catalog sources (course catalogs that update)
   --completion       Print a shell completion script

GLOBAL OPTIONS:
   -h, --help         Show help
   -v, --version      Print version
   --verbose          Show the engine's log (any command; also -v after it)

TIP:
   jev help <command> to see command-specific options.
)";

// The help of install, which is printed for every way of asking and after an unknown option of
// install.
const std::string kInstallHelp = R"(NAME:
   jev install - Install a tool

ALIASES:
   -i, --install

USAGE:
   jev install [--verbose|-v] <tool[@version]|course-code|search-number>...

DESCRIPTION:
   Install a tool or apply a course profile.

   Examples:
     jev install binwalk         # latest version
     jev install binwalk@2.3.4   # exact version
     jev install binwalk@2       # major version (e.g., v2.x)
     jev install KTX407BR2C      # course code — installs the full profile

OPTIONS:
   -v, --verbose            Show detailed output
)";

// The help of the config group. It lists subcommands rather than options and is printed for bare
// "config" as well.
const std::string kConfigHelp = R"(NAME:
   jev config - Manage dotfiles configurations

ALIASES:
   -c, --config

USAGE:
   jev config <install|inspect> [options]

DESCRIPTION:
   Install, remove, or list dotfiles configurations

SUBCOMMANDS:
   -i, --install      Install dotfiles from a git repo
   -x, --inspect      Inspect a community profile before installing

   jev config <subcommand> --help to see subcommand options.
)";

// The help of config install, with its four options. It is also printed after a usage error, such
// as --map without a value.
const std::string kConfigInstallHelp = R"(NAME:
   jev config install - Install dotfiles from a git repo

ALIASES:
   -i, --install

USAGE:
   jev config install [--id|-i <id>] [--map|-m <src:dst>]... [--yes|-y] [--dry-run|-n] <repo-or-path>

DESCRIPTION:
   Clone a git repo and apply dotfiles.
   Without --map, lists the configuration files it recognises and asks which
   to apply (all, none, or numbers such as '1 3,4').

   Examples:
     jev config install /tmp/dotfiles-demo
     jev config install user/repo
     jev config install https://github.com/user/dotfiles
     jev config install -m nvim:~/.config/nvim -m .bashrc:~/.bashrc ./dots

OPTIONS:
   -i, --id <value>         Dotfile ID (default: repo name)
   -m, --map <value>        File mapping src:dst (e.g., 'aliases.sh:.bash_aliases'); repeatable, a directory maps every file under it
   -y, --yes                Apply every recognised file, install scripts included
   -n, --dry-run            Show what would be placed and backed up; change nothing
)";

// The help of version. Only --json is listed, since -v and --version are its aliases.
const std::string kVersionHelp = R"(NAME:
   jev version - Print version

ALIASES:
   -v, --version

USAGE:
   jev version [--json]

OPTIONS:
   --json                   Print the result as one JSON document
)";

// Each spelling that asks for help maps to one expected text: flags, the help command, aliases,
// help placed after the command, and nested config forms. want is a reference to a namespace
// constant, which outlives the case array.
TEST_F(JevTest, HelpLayouts) {
  struct Case {
    std::vector<std::string> args;
    const std::string& want;
  } cases[] = {
      {{"--help"}, kAppHelp},
      {{"-h"}, kAppHelp},
      {{"help"}, kAppHelp},
      {{"help", "install"}, kInstallHelp},
      {{"install", "--help"}, kInstallHelp},
      {{"-i", "-h"}, kInstallHelp},
      {{"help", "-i"}, kInstallHelp},
      {{"config"}, kConfigHelp},
      {{"help", "config"}, kConfigHelp},
      {{"config", "help"}, kConfigHelp},
      {{"help", "-c", "-i"}, kConfigInstallHelp},
      {{"-c", "-i", "--help"}, kConfigInstallHelp},
      {{"config", "help", "install"}, kConfigInstallHelp},
      {{"version", "--help"}, kVersionHelp},
  };
  for (const Case& c : cases) {
    RunResult r = jev(c.args);
    // Every spelling must succeed, print exactly that help and leave stderr empty.
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(r.out, c.want) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(JevTest, EveryCommandHasHelp) {
  // Every command without its own layout test must still have help that starts with its NAME line.
  for (const char* cmd :
       {"remove", "update", "list", "search", "inspect", "verify", "apply", "restore", "serve", "bubble", "doctor"}) {
    RunResult r = jev({"help", cmd});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.starts_with("NAME:\n   jev " + std::string(cmd) + " - ")) << r.out;
  }
  RunResult list = jev({"list", "--help"});
  // The list options are checked with their padding, so the value placeholder must keep the
  // description column aligned.
  EXPECT_NE(list.out.find("OPTIONS:\n   -a, --all                List all available tools in catalog\n"
                          "   -c, --category <value>   Filter by category (e.g., 'security', 'development')\n"),
            std::string::npos)
      << list.out;
  // The search help holds an indented FILTER FLAGS section, checked by its first entry.
  EXPECT_NE(jev({"help", "search"}).out.find("\n   FILTER FLAGS:\n     -t, --tools      Show tools only\n"),
            std::string::npos);
}

// version prints a framed banner followed by the top-level help. The frame is checked line by
// line.
TEST_F(JevTest, VersionBannerThenHelp) {
  RunResult r = jev({"version"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  size_t start = 0;
  // The output is split at each newline. Text after the last newline would be dropped, but the
  // output ends with one.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(r.out.substr(start, nl - start));
  }
  // Over 20 lines are required, so the index checks below have a banner to work on.
  ASSERT_GT(lines.size(), 20u);
  // The opening line is a slash, 34 stars, a space and 53 stars.
  EXPECT_EQ(lines[0], "/" + std::string(34, '*') + " " + std::string(53, '*'));
  size_t last = 1;
  // Every line up to the closing line, a space followed by 88 stars and a slash, must start with "
  // *".
  while (last < lines.size() && lines[last] != " " + std::string(88, '*') + "/") {
    EXPECT_TRUE(lines[last].starts_with(" *")) << lines[last];
    ++last;
  }
  ASSERT_LT(last, lines.size()) << "no closing line";
  EXPECT_NE(r.out.find(" *\tv0.51\n"), std::string::npos);
  EXPECT_NE(r.out.find(" *\tA package manager for everyone - Install tools and configs easily\n"), std::string::npos);
  // The banner must contain the name JEV preceded by a fixed run of three UTF-8 characters.
  EXPECT_NE(r.out.find("\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 JEV"), std::string::npos);
  std::string rule;
  // The rule is 84 copies of one three-byte UTF-8 character, matched after " *" and a tab.
  for (int i = 0; i < 84; ++i) rule += "\xE2\x94\x80";
  EXPECT_NE(r.out.find(" *\t" + rule + "\n"), std::string::npos);
  // The closing frame line, a blank line, and then the whole top-level help end the output.
  EXPECT_TRUE(r.out.ends_with(" " + std::string(88, '*') + "/\n\n" + kAppHelp));

  // -v, --version, version with an extra word, and --version=true must all print the same banner.
  for (auto args : {std::vector<std::string>{"-v"}, {"--version"}, {"version", "extra"}, {"--version=true"}}) {
    RunResult again = jev(args);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, r.out) << args[0];
  }
}

TEST_F(JevTest, HelpForAnUnknownCommandShowsTheBanner) {
  // Help for an unknown command prints the banner with the app help, not the plain app help, and
  // exits 1 with the error on stderr.
  RunResult r = jev({"help", "frobnicate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: unknown command \"frobnicate\"\n");
  RunResult banner = jev({"version"});
  EXPECT_EQ(r.out, banner.out);
}

// An unknown command prints the help of the level where it was found. "i" alone is not an alias
// (only -i is), so it gets a suggestion, while under config the config help is shown.
TEST_F(JevTest, UnknownCommandsShowTheHelpOfTheirLevelAndFail) {
  struct Case {
    std::vector<std::string> args;
    const std::string& help;
    std::string err;
  } cases[] = {
      {{"frobnicate"}, kAppHelp, "Error: unknown command \"frobnicate\"\n"},
      {{"i", "x"}, kAppHelp, "Error: unknown command \"i\"\nDid you mean \"install\"?\n"},
      {{"config", "frobnicate"}, kConfigHelp, "Error: unknown command \"frobnicate\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = jev(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out, c.help) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(JevTest, UndefinedOptionIsIncorrectUsage) {
  // An option that install does not define is a usage error. stdout gets "Incorrect Usage" and the
  // install help, and stderr gets one error line.
  RunResult r = jev({"install", "-c"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Incorrect Usage: unknown option -c\n\n" + kInstallHelp);
  EXPECT_EQ(r.err, "Error: unknown option -c\n");

  r = jev({"--bogus"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Incorrect Usage: unknown option --bogus\n\n" + kAppHelp);
  EXPECT_EQ(r.err, "Error: unknown option --bogus\n");

  // --map given as the last word has no value, so the usage error names it and shows the config
  // install help.
  r = jev({"-c", "-i", "--map"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Incorrect Usage: option --map needs a value\n\n" + kConfigInstallHelp);
}

TEST_F(JevTest, AliasesReachTheirCommands) {
  // -c -x reaches config inspect. A result number with no earlier search fails before any output.
  RunResult r = jev({"-c", "-x", "4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("Error: no recent search \xE2\x80\x94 run 'jev search <query>' first\n")) << r.err;
  // --install reaches install, and -k reaches verify, whose usage message appears when only one
  // argument is given.
  EXPECT_EQ(jev({"--install", "no-such-tool-at-all"}).err,
            "Error: \"no-such-tool-at-all\" not found \xE2\x80\x94 not a tool in the catalog or a known course code\n");
  EXPECT_EQ(jev({"-k", "f"}).err, "Error: usage: verify <file> <expected-sha256-or-hash-file>\n");
}

TEST_F(JevTest, NoTerminalUIAnywhere) {
  // A copy: the build writes jev-tui beside the jev under test.
  RunResult r = jevAt(jevCopy(), {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: jev-tui not found \xE2\x80\x94 build it with: make (it is built beside jev)\n");
}

// A jev-tui in the binary's own directory is chosen over one on PATH. It gets JEV_BIN set to the
// jev path and no arguments ($# is 0), and its exit status 3 is passed through.
TEST_F(JevTest, TerminalUIBesideTheBinaryWinsOverPath) {
  std::string bin = jevCopy();
  dir.write("install/bin/jev-tui", "#!/bin/sh\necho \"beside $JEV_BIN $#\"\nexit 3\n", 0755);
  dir.write("path/jev-tui", "#!/bin/sh\necho path\n", 0755);
  RunResult r = jevAt(bin, {}, {{"PATH", dir.sub("path") + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "beside " + bin + " 0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(JevTest, TerminalUIFromTheBuildTreeAndFromPath) {
  std::string bin = jevCopy();
  dir.write("path/jev-tui", "#!/bin/sh\necho \"path $JEV_BIN\"\n", 0755);
  // With nothing beside the binary, the jev-tui found on PATH is run, and it also gets JEV_BIN.
  RunResult r = jevAt(bin, {}, {{"PATH", dir.sub("path") + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "path " + bin + "\n");

  // A jev-tui in the build tree, tui/target/release under the binary's directory, wins over the
  // one on PATH.
  dir.write("install/bin/tui/target/release/jev-tui", "#!/bin/sh\necho built\n", 0755);
  r = jevAt(bin, {}, {{"PATH", dir.sub("path") + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "built\n");
}

TEST_F(JevTest, TerminalUIFailures) {
  std::string bin = jevCopy();
  // A jev-tui killed by a signal makes jev exit with 255.
  dir.write("install/bin/jev-tui", "#!/bin/sh\nkill -KILL $$\n", 0755);
  EXPECT_EQ(jevAt(bin, {}).code, 255);

  // A file that is not executable cannot start. The status is 1, and the error names the path and
  // the permission failure.
  dir.write("install/bin/jev-tui", "not a program", 0644);
  RunResult r = jevAt(bin, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: jev-tui: cannot start " + dir.sub("install/bin/jev-tui") + ": permission denied\n");
}

// `jev list` reads the state file and the working directory's catalog.
class ListTest : public JevTest {
 protected:
  // The catalog has two folders. nmap, in security, has two versions with 7.94 as the latest, and
  // jq, in dev, has one.
  void SetUp() override {
    dir.write("work/catalog/security/nmap.yaml", R"(id: nmap
name: Nmap
description: Network scanner
category: security
versions:
  - version: "7.94"
    is_latest: true
  - version: "7.80"
)");
    dir.write("work/catalog/dev/jq.yaml", R"(id: jq
name: jq
description: JSON processor
category: development
versions:
  - version: "1.7.1"
)");
  }
  // Writes the state file with the given comma-separated records as its installed array.
  void installed(const std::string& records) {
    dir.write("home/.jev/metadata/installed.json", "{\"installed\": [" + records + "]}");
  }
};

TEST_F(ListTest, InstalledTools) {
  RunResult r = jev({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // An absent state file counts as no tools, and the hint to use --all is shown.
  EXPECT_EQ(r.out, "No tools installed.\nUse 'jev list --all' to see available tools.\n");
  EXPECT_EQ(r.err, "") << "the log is off without --verbose";

  // One id fits the name column and one is longer than it. The long one is followed by a single
  // space instead of being cut.
  installed(R"({"tool_id": "nmap", "version": "7.94"}, {"tool_id": "a-very-long-tool-id", "version": "1"})");
  for (const char* alias : {"list", "-l", "--list"}) {
    // Every alias must give the same listing, and --category is ignored without --all.
    r = jev({alias, "--category", "ignored-without-all"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Installed tools:\n\n"
              "  \xE2\x9C\x93 nmap         v7.94\n"
              "  \xE2\x9C\x93 a-very-long-tool-id v1\n"
              "\nTotal: 2 packages\n")
        << alias;
  }
}

TEST_F(ListTest, TheCatalogWithInstalledMarksAndACategoryFilter) {
  // Only nmap 7.80 is installed. In the catalog listing that version gets the check mark, while
  // 7.94 carries the [latest] tag.
  installed(R"({"tool_id": "nmap", "version": "7.80"})");
  RunResult r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string header = "Available tools in catalog:\n\n";
  const std::string footer = "\nUse 'jev install <tool>' to install\n";
  const std::string jq = "    jq           v1.7.1    - JSON processor\n";
  const std::string nmap =
      "    nmap         v7.94     - Network scanner [latest]\n"
      "  \xE2\x9C\x93 nmap         v7.80     - Network scanner\n";
  // Entries come in the order of the catalog walk, so dev/jq is listed before security/nmap.
  EXPECT_EQ(r.out, header + jq + nmap + footer) << "walk order: dev/ before security/";
  EXPECT_EQ(jev({"list", "-a", "-c", "security"}).out, header + nmap + footer);
  // -ac combines two short flags, and the value of the last one, -c, is the next word.
  EXPECT_EQ(jev({"-l", "-ac", "development"}).out, header + jq + footer) << "combined short options";
  // A category that differs only in case matches nothing, which leaves the header and footer
  // around an empty list.
  EXPECT_EQ(jev({"list", "--all", "--category", "Security"}).out, header + footer) << "the category matches exactly";

  std::filesystem::remove_all(dir.sub("work/catalog"));
  // An empty catalog folder in the working directory is used as it is. The message names ./catalog
  // as the place looked in.
  dir.mkdir("work/catalog");  // an empty folder hides the starter catalog
  r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Jev is still empty - building around.\nLooked in: ./catalog\n");
}

TEST_F(ListTest, Failures) {
  // installed is a number, not an array. The error carries the layered context down to the JSON
  // path and the type found.
  dir.write("home/.jev/metadata/installed.json", "{\"installed\": 7}");
  RunResult r = jev({"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  std::string state = dir.sub("home/.jev/metadata/installed.json");
  EXPECT_TRUE(
      r.err.ends_with("Error: failed to load installed records: engine: list installed records: metadata: "
                      "parse " +
                      state + ": json: installed: expected an array, found a number\n"))
      << r.err;
  // list --all also loads the installed state to mark entries, so a bad state file fails it too,
  // under the catalog error.
  r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: failed to load catalog: engine: apply installed state: metadata: parse " + state + ": "),
            std::string::npos)
      << r.err;

  // One unparsable YAML file in the catalog fails the whole catalog load.
  dir.write("work/catalog/broken.yaml", "id: [");
  r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: failed to load catalog: engine: load catalog: parse "), std::string::npos) << r.err;

  dir.write("blocker", "a file");
  // The data root lies under a regular file, so reading settings fails while the engine starts.
  r = jev({"list"}, {{"JEV_HOME", dir.sub("blocker/.jev")}});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to initialize engine: engine: init settings: settings: read ")) << r.err;
}

// A reader that leaves early ends the command quietly, as `ls | head` does.
TEST_F(ListTest, AClosedPipeEndsTheListingQuietly) {
  std::string versions;
  // 40 versions, each printed with a 16 KiB description (16 << 10 bytes), make far more output
  // than head reads. jev is therefore still writing when the pipe closes.
  for (int i = 0; i < 40; ++i) versions += "  - version: \"1." + std::to_string(i) + "\"\n";
  dir.write("work/catalog/big.yaml",
            "id: big\nname: big\ndescription: " + std::string(16 << 10, 'd') + "\nversions:\n" + versions);
  // $0 is the jev binary and $1 the file that takes its stderr. PIPESTATUS[0] is jev's own status,
  // not head's.
  RunResult r = run("/bin/bash",
                    {"-c", "\"$0\" list --all 2>\"$1\" | head -c 10 >/dev/null; echo \"status=${PIPESTATUS[0]}\"",
                     jevBinary(), dir.sub("stderr")},
                    jevEnv(), "", cwd);
  // 141 is 128 plus SIGPIPE's number 13, the status of a process ended by the signal. 0 means jev
  // caught the closed pipe and stopped quietly.
  EXPECT_TRUE(r.out == "status=141\n" || r.out == "status=0\n") << r.out;
  std::string err = readFileOrEmpty(dir.sub("stderr"));
  // stderr must hold no "terminate" line from an uncaught C++ exception and no error line.
  EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
  EXPECT_EQ(err.find("Error"), std::string::npos) << err;
}

}  // namespace
}  // namespace jev::test
