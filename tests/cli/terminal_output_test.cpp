// What jev prints: text from catalogs, profiles, files and servers shown
// escaped, never obeyed by the terminal; write errors on standard output
// reported; and --json as one document wherever it is taken.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archives.h"
#include "jev_test.h"
#include "util/sha256.h"

namespace jev::test {
namespace {

using nlohmann::json;

// What a hostile catalog or profile could hold: a title change, a screen
// wipe and a right-to-left override.
const std::string kHostile = "\x1b]0;owned\x07\x1b[2J\xE2\x80\xAE";
const std::string kEscaped = R"(\x1b]0;owned\x07\x1b[2J\u202e)";

class TerminalOutputTest : public JevTest {
 protected:
  std::string serve = dir.mkdir("serve");
  HttpServer server{serve};

  void SetUp() override {
    std::string yaml = "id: demo\nname: demo tool\ndescription: d\nversions:\n";
    for (const char* v : {"2", "1"}) {
      std::string archive = std::string("demo-") + v + ".tar.gz";
      writeArchive(serve + "/" + archive, {file("bin/demo", "#!/bin/sh\necho demo\n", 0755)});
      yaml += std::string("  - version: \"") + v + "\"\n    is_latest: " + (v[0] == '2' ? "true" : "false") +
              "\n    install_methods:\n      - type: http\n        platforms: [linux-amd64, linux-arm64]\n"
              "        url: " +
              server.url("/files/" + archive) + "\n        sha256: " + *util::sha256File(serve + "/" + archive) + "\n";
    }
    dir.write("work/catalog/demo.yaml", yaml);
  }
  // A profile whose every text but its id comes from a hostile author.
  void hostileProfile() {
    dir.write("work/profiles/evil.yaml", "id: evil\nname: \"N" + yamlEscaped() + "\"\ndescription: \"D" +
                                             yamlEscaped() + "\"\ncourse_code: EVIL101\ntools: [\"t" + yamlEscaped() +
                                             "\"]\n");
  }
  static std::string yamlEscaped() { return R"(\e]0;owned\a\e[2J\u202e)"; }
  static void expectSafe(const std::string& text, const std::string& what) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << what << ":\n" << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << what << ":\n" << text;
    EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos) << what << ":\n" << text;
  }
};

TEST_F(TerminalOutputTest, ProfileTextIsShownEscaped) {
  hostileProfile();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // in standard output
  } cases[] = {
      {{"apply"}, {"  evil                 D" + kEscaped + "\n", "Tools: t" + kEscaped + "\n"}},
      {{"apply", "evil"},
       {"Applying profile: N" + kEscaped + " \xE2\x80\x94 D" + kEscaped + "\n", "Tools: t" + kEscaped + "\n",
        "  \xE2\x9C\x97 t" + kEscaped + " failed: ", "  FAIL  t" + kEscaped + ": ", "\nProfile N" + kEscaped + ": "}},
      {{"install", "evil101"}, {"Course profile detected: N" + kEscaped + " \xE2\x80\x94 D" + kEscaped + "\n"}},
  };
  for (const Case& c : cases) {
    RunResult r = jev(c.args);
    expectSafe(r.out, c.args.back());
    expectSafe(r.err, c.args.back());
    for (const std::string& want : c.want) EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

// Error lines name files and addresses: those are escaped too.
TEST_F(TerminalOutputTest, FileNamesInErrorsAreEscaped) {
  dir.write("work/catalog/bad" + kHostile + ".yaml", "id: [");
  RunResult r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 1);
  expectSafe(r.err, "list --all");
  EXPECT_NE(r.err.find("bad" + kEscaped + ".yaml"), std::string::npos) << r.err;
}

// A full disk fails the command; a reader that left stays quiet (141).
TEST_F(TerminalOutputTest, WriteErrorsOnStandardOutputFail) {
  // More than a buffer's worth, so that a write fails while printing.
  dir.write("work/catalog/big.yaml",
            "id: big\nname: big\ndescription: " + std::string(16 << 10, 'd') + "\nversions:\n  - version: \"1\"\n");
  for (auto args : {std::vector<std::string>{"list", "--all", "--json"},
                    {"list", "--all"},
                    {"version"},
                    {"version", "--json"},
                    {"completion", "bash"},
                    {"help"}}) {
    std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" >/dev/full", jevBinary()};
    shell.insert(shell.end(), args.begin(), args.end());
    RunResult r = run("/bin/bash", shell, jevEnv(), "", cwd);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "Error: write standard output: no space left on device\n") << args[0];
  }
}

TEST_F(TerminalOutputTest, ApplyAndUpdateWithJsonPrintOneDocument) {
  dir.write("work/profiles/web.yaml", "id: web\nname: Web\ndescription: d\ntools: [demo]\n");
  dir.write("work/profiles/broken.yaml", "id: broken\nname: Broken\ndescription: d\ntools: [demo, nothere]\n");
  RunResult r = jev({"apply", "web", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  json applied = json::parse(r.out);
  EXPECT_EQ(applied.at("profile_id"), "web") << r.out;
  ASSERT_EQ(applied.at("tools").size(), 1u) << r.out;
  EXPECT_EQ(applied["tools"][0].at("tool_id"), "demo");
  EXPECT_EQ(applied["tools"][0].at("version"), "2");

  // A failed tool: the document all the same, and the failure.
  r = jev({"apply", "--json", "broken"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(json::parse(r.out).at("tools").size(), 2u) << r.out;
  EXPECT_EQ(r.err, "Error: profile \"Broken\": 1 of 2 tool(s) failed\n");

  ASSERT_EQ(jev({"remove", "demo"}).code, 0);
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  r = jev({"update", "demo", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  json updated = json::parse(r.out);
  ASSERT_TRUE(updated.is_object()) << r.out;
  EXPECT_EQ(updated.at("ToolID"), "demo") << r.out;  // the service's form of an install result
  EXPECT_EQ(updated.at("Version"), "2") << r.out;

  // Several tools: an array of the results, and an error line per failure.
  r = jev({"update", "--json", "demo", "nothere"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(json::parse(r.out), json::array()) << r.out;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;

  // An argument behind which there is no profile: an error, no document.
  ASSERT_EQ(jev({"search", "demo"}).code, 0);
  r = jev({"apply", "1", "--json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: \"demo\" is a tool, not a profile: use 'jev install demo'\n");
}

}  // namespace
}  // namespace jev::test
