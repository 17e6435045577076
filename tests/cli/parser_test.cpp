/*
 * Tests the command-line layer: alias rewriting of the argument list, the labels used in help, the
 * edit distance behind command suggestions, and parsing through a small App with commands search,
 * install and group (group holding install). The ParserTest fixture builds a fresh App on each
 * run, and its search action and BeforeAction record what parsing produced into seen, so each
 * table-driven case resets seen and compares. Errors are checked by their message and by what the
 * App wrote to a temporary file.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/app.h"
#include "cli/parser.h"
#include "support.h"

namespace jev::cli {
namespace {

// A dash alias in a command position becomes the command: -i at top level, -x after -c, either
// after help; after a real command like install, -c stays an option. Top-level -v alone means
// version and before more words means --verbose; unknown -z stops rewriting, and "-install", "--i"
// and a bare "i" stay as they are.
TEST(RewriteAliasArgsTest, OnlyCommandPositionsAreRewritten) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in, want;
  } cases[] = {
      {{"jev"}, {"jev"}},
      {{"jev", "-i", "binwalk"}, {"jev", "install", "binwalk"}},
      {{"jev", "--install", "binwalk"}, {"jev", "install", "binwalk"}},
      {{"jev", "i", "binwalk"}, {"jev", "i", "binwalk"}},
      {{"jev", "-c", "-x", "4"}, {"jev", "config", "inspect", "4"}},
      {{"jev", "-c", "--install"}, {"jev", "config", "install"}},
      {{"jev", "config", "-i", "./dots"}, {"jev", "config", "install", "./dots"}},
      {{"jev", "help", "-c", "-i"}, {"jev", "help", "config", "install"}},
      {{"jev", "help", "-i"}, {"jev", "help", "install"}},
      {{"jev", "install", "-c"}, {"jev", "install", "-c"}},
      {{"jev", "-v"}, {"jev", "version"}},
      {{"jev", "--version"}, {"jev", "version"}},
      {{"jev", "-"}, {"jev", "-"}},
      {{"jev", "--"}, {"jev", "--"}},
      {{"jev", "-z", "-i"}, {"jev", "-z", "-i"}},
      {{"jev", "-install"}, {"jev", "-install"}},
      {{"jev", "--i"}, {"jev", "--i"}},
      {{"jev", "-v", "list"}, {"jev", "--verbose", "list"}},
      {{"jev", "-v", "-i", "x"}, {"jev", "--verbose", "install", "x"}},
      {{"jev", "--verbose", "-v", "help", "-c", "-i"}, {"jev", "--verbose", "--verbose", "help", "config", "install"}},
      {{"jev", "--verbose"}, {"jev", "--verbose"}},
      {{"jev", "list", "-v"}, {"jev", "list", "-v"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rewriteAliasArgs(c.in), c.want) << c.in.back();
}

TEST(LabelsTest, AliasAndOptionLabels) {
  // With empty short and long names the label falls back to "--" followed by the command name.
  EXPECT_EQ(aliasLabel("i", "install", "x"), "-i, --install");
  EXPECT_EQ(aliasLabel("", "", "help"), "--help");
  EXPECT_EQ(aliasLabel("", "", "help"), topCommandAliasLabel("help"));
  EXPECT_EQ(topCommandAliasLabel("doctor"), "-d, --doctor");
  // -x is an alias of inspect only under config; under install inspect has only its long form.
  EXPECT_EQ(subcommandAliasLabel("config", "inspect"), "-x, --inspect");
  EXPECT_EQ(subcommandAliasLabel("install", "inspect"), "--inspect");
  // Four flags give three specs: help is left out, a string flag gets " <value>", its empty usage
  // is kept, and the one-letter name x is shown with a single dash.
  auto specs = optionSpecs({Flag{"all", "a", false, "List all"}, Flag{"category", "c", true, ""},
                            Flag{"help", "h", false, "show help"}, Flag{"x", "", false, "short only"}});
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].Label, "-a, --all");
  EXPECT_EQ(specs[1].Label, "-c, --category <value>");
  EXPECT_EQ(specs[1].Usage, "");
  EXPECT_EQ(specs[2].Label, "-x");
}

// Runs a small application and records what its one command saw.
class ParserTest : public ::testing::Test {
 protected:
  struct Seen {
    bool ran = false;
    bool tools = false, community = false, verbose = false, version = false;
    std::string category;
    std::vector<std::string> args;
  };

  // The App flag version and the common flag verbose share the short name -v: before a command it
  // is version, after one it is verbose. "jev" is put in front as the program name.
  Status run(std::vector<std::string> args) {
    App app;
    app.Name = "jev";
    app.Writer = out_;
    Command search{
        .Name = "search",
        .Flags = {Flag{"tools", "t", false, ""}, Flag{"community", "c", false, ""}, Flag{"category", "k", true, ""}},
        .action = [this](Context& ctx) {
          seen.ran = true;
          seen.tools = ctx.Bool("tools");
          seen.community = ctx.Bool("community");
          seen.category = ctx.String("category");
          seen.args = ctx.Args();
          return Status{};
        }};
    Command install{.Name = "install", .action = [](Context&) { return Status{}; }};
    Command group{.Name = "group", .Subcommands = {install}};
    app.Commands = {search, install, group};
    app.Flags = {Flag{"version", "v", false, ""}};
    app.CommonFlags = {Flag{"verbose", "v", false, ""}};
    // AnyBool finds verbose set at any level; version is read from the parent context, which only
    // a command's context has.
    app.BeforeAction = [this](Context& ctx) {
      seen.verbose = ctx.AnyBool("verbose");
      if (ctx.parent != nullptr) seen.version = ctx.parent->Bool("version");
    };
    app.UseShortOptionHandling = true;
    // Combined short options such as -tc are enabled for the App and each of its commands.
    enableShortOptionHandling(app.Commands);
    args.insert(args.begin(), "jev");
    return app.Run(args);
  }

  std::string output() { return test::contentOf(out_); }

  void TearDown() override { std::fclose(out_); }

  // Cases that swap out_ restore it afterwards, so TearDown closes this original file.
  std::FILE* out_ = std::tmpfile();
  Seen seen;
};

// Options may come after positional words; a combined group ending in the string option k takes
// the next word; -- makes later words positional; a lone "-" is positional.
TEST_F(ParserTest, OptionsMayFollowPositionalArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in;
    bool tools;
    std::string category;
    Args args;
  } cases[] = {
      {{"search", "nmap", "-t"}, true, "", {"nmap"}},
      {{"search", "a", "-k", "dev", "b"}, false, "dev", {"a", "b"}},
      {{"search", "a", "-tk", "dev"}, true, "dev", {"a"}},
      {{"search", "a", "--", "-t", "b"}, false, "", {"a", "-t", "b"}},
      {{"search", "-", "x", "--tools"}, true, "", {"-", "x"}},
  };
  for (const Case& c : cases) {
    // seen is shared across the loop, so it is reset before each case.
    seen = {};
    ASSERT_TRUE(run(c.in)) << c.in[1];
    EXPECT_EQ(seen.tools, c.tools) << c.in[1];
    EXPECT_EQ(seen.category, c.category) << c.in[1];
    EXPECT_EQ(seen.args, c.args) << c.in[1];
  }
}

// Top-level -v sets version, not verbose; a -v anywhere after a command or group sets verbose.
TEST_F(ParserTest, CommonOptionsReachEveryCommandAtAnyLevel) {
  struct Case {
    std::vector<std::string> in;
    bool verbose, version;
  } cases[] = {
      {{"search", "x", "-v"}, true, false},
      {{"search", "--verbose"}, true, false},
      {{"--verbose", "search", "x"}, true, false},
      {{"-v", "search"}, false, true},
      {{"group", "-v", "install"}, true, false},
      {{"group", "install", "x", "-v"}, true, false},
      {{"search", "x"}, false, false},
  };
  for (const Case& c : cases) {
    seen = {};
    ASSERT_TRUE(run(c.in)) << c.in.back();
    EXPECT_EQ(seen.verbose, c.verbose) << c.in[0] << " " << c.in.back();
    EXPECT_EQ(seen.version, c.version) << c.in[0] << " " << c.in.back();
  }
}

// Each unknown command fails with ErrUnknownCommand, prints the help of its level and names the
// closest known command when there is one; "frobnicate" and the empty word get no suggestion.
TEST_F(ParserTest, UnknownCommandsShowTheHelpAndSuggestTheClosest) {
  struct Case {
    std::vector<std::string> in;
    std::string error;
  } cases[] = {
      {{"serch", "nmap"}, "unknown command \"serch\"\nDid you mean \"search\"?"},
      {{"in"}, "unknown command \"in\"\nDid you mean \"install\"?"},
      {{"hlep"}, "unknown command \"hlep\"\nDid you mean \"help\"?"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{""}, "unknown command \"\""},
      {{"help", "instal"}, "unknown command \"instal\"\nDid you mean \"install\"?"},
      {{"group", "intsall", "-x"}, "unknown command \"intsall\"\nDid you mean \"install\"?"},
      {{"group", "help", "zzz"}, "unknown command \"zzz\""},
  };
  for (const Case& c : cases) {
    // A fresh file per case makes output() show only that case's help.
    std::FILE* previous = out_;
    out_ = std::tmpfile();
    Status st = run(c.in);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_TRUE(errorIs(st.error(), ErrUnknownCommand));
    EXPECT_FALSE(output().empty()) << "the help of the level";
    std::fclose(out_);
    out_ = previous;
  }
}

// editDistance counts single-character insertions, deletions and substitutions; "serach" to
// "search" is 2 because a swap of neighbours costs two substitutions, and each case is also
// checked in reverse order.
TEST(EditDistanceTest, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    std::string a, b;
    size_t want;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"install", "install", 0},
      {"instal", "install", 1},
      {"serach", "search", 2},
      {"kitten", "sitting", 3},
      {"lsit", "list", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

TEST_F(ParserTest, ShortOptionsCombine) {
  ASSERT_TRUE(run({"search", "-tc", "nmap"}));
  EXPECT_TRUE(seen.tools);
  EXPECT_TRUE(seen.community);
  EXPECT_EQ(seen.args, (std::vector<std::string>{"nmap"}));
}

TEST_F(ParserTest, CombinedGroupEndingInAStringOptionTakesTheNextWord) {
  ASSERT_TRUE(run({"search", "-tk", "security", "x"}));
  EXPECT_TRUE(seen.tools);
  EXPECT_EQ(seen.category, "security");
  EXPECT_EQ(seen.args, (std::vector<std::string>{"x"}));
}

TEST_F(ParserTest, DoubleDashEndsOptionsAndValuesCanBeAttached) {
  // An attached value sets the string option, and =false sets the bool off explicitly.
  ASSERT_TRUE(run({"search", "--category=dev", "--tools=false", "--", "-t"}));
  EXPECT_EQ(seen.category, "dev");
  EXPECT_FALSE(seen.tools);
  EXPECT_EQ(seen.args, (std::vector<std::string>{"-t"}));
}

// Each malformed option fails before any action runs, and the output starts with "Incorrect Usage:
// ", the message and a blank line; the group -tx is reported whole, and a bool accepts only true
// or false.
TEST_F(ParserTest, MalformedOptionsPrintIncorrectUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"search", "-x"}, "unknown option -x"},
      {{"search", "--nope"}, "unknown option --nope"},
      {{"search", "--nope=1"}, "unknown option --nope"},
      {{"search", "-tx"}, "unknown option -tx"},
      {{"search", "-k"}, "option -k needs a value"},
      {{"search", "--category"}, "option --category needs a value"},
      {{"search", "---t"}, "malformed option ---t"},
      {{"search", "--tools=maybe"}, "invalid boolean value \"maybe\" for --tools: expected true or false"},
      {{"search", "-t=2"}, "invalid boolean value \"2\" for -t: expected true or false"},
      {{"-q"}, "unknown option -q"},
  };
  for (const Case& c : cases) {
    std::FILE* previous = out_;
    out_ = std::tmpfile();
    Status st = run(c.args);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_TRUE(output().starts_with("Incorrect Usage: " + c.error + "\n\n")) << output();
    EXPECT_FALSE(seen.ran);
    std::fclose(out_);
    out_ = previous;
  }
}

}  // namespace
}  // namespace jev::cli
