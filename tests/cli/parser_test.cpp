#include <gtest/gtest.h>

#include <cstdio>

#include "cli/app.h"
#include "cli/parser.h"
#include "support.h"

namespace jev::cli {
namespace {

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
  };
  for (const Case& c : cases) EXPECT_EQ(rewriteAliasArgs(c.in), c.want) << c.in.back();
}

TEST(LabelsTest, AliasAndOptionLabels) {
  EXPECT_EQ(aliasLabel("i", "install", "x"), "-i, --install");
  EXPECT_EQ(aliasLabel("", "", "help"), "--help");
  EXPECT_EQ(aliasLabel("", "", "help"), topCommandAliasLabel("help"));
  EXPECT_EQ(topCommandAliasLabel("doctor"), "-d, --doctor");
  EXPECT_EQ(subcommandAliasLabel("config", "inspect"), "-x, --inspect");
  EXPECT_EQ(subcommandAliasLabel("install", "inspect"), "--inspect");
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
    bool tools = false, community = false;
    std::string category;
    std::vector<std::string> args;
  };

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
    app.Commands = {search};
    app.UseShortOptionHandling = true;
    enableShortOptionHandling(app.Commands);
    args.insert(args.begin(), "jev");
    return app.Run(args);
  }

  std::string output() { return test::contentOf(out_); }

  void TearDown() override { std::fclose(out_); }

  std::FILE* out_ = std::tmpfile();
  Seen seen;
};

TEST_F(ParserTest, OptionsStopAtTheFirstPositionalArgument) {
  ASSERT_TRUE(run({"search", "nmap", "-t"}));
  EXPECT_FALSE(seen.tools);
  EXPECT_EQ(seen.args, (std::vector<std::string>{"nmap", "-t"}));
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
  ASSERT_TRUE(run({"search", "--category=dev", "--tools=false", "--", "-t"}));
  EXPECT_EQ(seen.category, "dev");
  EXPECT_FALSE(seen.tools);
  EXPECT_EQ(seen.args, (std::vector<std::string>{"-t"}));
}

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
