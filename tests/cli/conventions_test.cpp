// The habits of package managers, checked on the built binary: exit
// statuses, several names in one command, options after the names, and a
// log that stays off unless asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "archives.h"
#include "jev_test.h"
#include "util/sha256.h"

namespace jev::test {
namespace {

// The mark printed before a tool the command installed.
const std::string kCheck = "\xE2\x9C\x93";
// A fragment of the engine's start-up log line. Seeing it on stderr means the log is showing. Only
// the text up to "linux-" is matched because the architecture after it depends on the machine.
const std::string kEngineLine = " engine initialized: platform=linux-";

// The fixture serves tool archives from a local HTTP server and uses home/.jev as the data root.
// Its course profile names alpha and ghost, and ghost has no catalog entry.
class ConventionsTest : public JevTest {
 protected:
  std::string serve = dir.mkdir("serve");
  // Members are initialised in declaration order, so serve is created before the server that
  // serves it.
  HttpServer server{serve};
  std::string root = dir.sub("home/.jev");

  void SetUp() override {
    // Both tools are installable. The profile's second tool, ghost, is never in the catalog, so
    // every run of the course ends with exactly one failure.
    for (const char* id : {"alpha", "beta"}) addTool(id);
    dir.write("work/profiles/course.yaml",
              "id: course\nname: Course\ndescription: A course\ncourse_code: CRS101\ntools: [alpha, ghost]\n");
  }

  // catalog/<id>.yaml with one served version, 1.0, whose bin/<id> exists.
  void addTool(const std::string& id) {
    std::string archive = id + "-1.0.tar.gz";
    // The archive holds only bin/<id>, an executable shell script that echoes its id.
    writeArchive(serve + "/" + archive, {file("bin/" + id, "#!/bin/sh\necho " + id + "\n", 0755)});
    // The sha256 is computed from the archive just written, so the download always matches its
    // checksum. Two Linux platforms are listed, so the test machine's platform is covered.
    dir.write("work/catalog/" + id + ".yaml",
              "id: " + id + "\nname: " + id + "\ndescription: The " + id +
                  " tool\nversions:\n  - version: \"1.0\"\n    major_version: 1\n    is_latest: true\n"
                  "    install_methods:\n      - type: http\n        platforms: [linux-amd64, linux-arm64]\n"
                  "        url: " +
                  server.url("/files/" + archive) + "\n        sha256: " + *util::sha256File(serve + "/" + archive) +
                  "\n");
  }
  // std::filesystem::exists follows the link, so it is true only when bin/<id> exists and
  // resolves.
  bool linked(const std::string& id) { return std::filesystem::exists(root + "/bin/" + id); }
};

// Each mistyped command must be named on stderr with the closest known command suggested. Names
// far from every command, such as frobnicate, get no suggestion. The same holds after help, under
// config, and after -v.
TEST_F(ConventionsTest, UnknownCommandsFailWithASuggestion) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"instal", "nmap"}, "Error: unknown command \"instal\"\nDid you mean \"install\"?\n"},
      {{"frobnicate"}, "Error: unknown command \"frobnicate\"\n"},
      {{"lsit"}, "Error: unknown command \"lsit\"\nDid you mean \"list\"?\n"},
      {{"help", "serach"}, "Error: unknown command \"serach\"\nDid you mean \"search\"?\n"},
      {{"help", "frobnicate"}, "Error: unknown command \"frobnicate\"\n"},
      {{"config", "frob"}, "Error: unknown command \"frob\"\n"},
      {{"config", "instal", "x"}, "Error: unknown command \"instal\"\nDid you mean \"install\"?\n"},
      {{"-v", "docter"}, "Error: unknown command \"docter\"\nDid you mean \"doctor\"?\n"},
  };
  for (const Case& c : cases) {
    RunResult r = jev(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // The help of the level is also printed on stdout, with USAGE as the marker.
    EXPECT_NE(r.out.find("USAGE:"), std::string::npos) << "the help as before\n" << r.out;
  }
}

// A profile can be reached by its course code through install or by its id through apply. Both
// must report every tool and the summary on stdout before the error line and status 1.
TEST_F(ConventionsTest, AProfileWithAFailedToolFailsAfterItsWholeReport) {
  const std::string error = "Error: profile \"Course\": 1 of 2 tool(s) failed, listed above\n";
  struct Case {
    std::vector<std::string> args;
    std::string report;
  } cases[] = {
      {{"install", "CRS101"},
       "  OK    alpha@1.0\n  FAIL  ghost: tool \"ghost\" not found in catalog\n\n"
       "Profile Course: 1 installed, 0 skipped, 1 failed\n"},
      {{"apply", "course"},
       "  SKIP  alpha@1.0 (already installed)\n  FAIL  ghost: tool \"ghost\" not found in catalog\n\n"
       "Profile Course: 0 installed, 1 skipped, 1 failed\n"},
  };
  // The first case already installs alpha, so the apply case reports alpha as skipped.
  for (const Case& c : cases) {
    RunResult r = jev(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_TRUE(r.out.ends_with(c.report)) << r.out;
    EXPECT_EQ(r.err, error) << c.args[0];
  }
  EXPECT_TRUE(linked("alpha"));

  // Once ghost is dropped from the profile, apply succeeds and prints nothing on stderr, so the
  // earlier status 1 came from ghost alone.
  dir.write("work/profiles/course.yaml", "id: course\nname: Course\ndescription: A course\ntools: [alpha]\n");
  RunResult clean = jev({"apply", "course"});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

TEST_F(ConventionsTest, SeveralNamesAreEachDoneAndEachFailureReported) {
  // nope sits between two real tools. beta must still be installed, and the only stderr line is
  // the one for nope.
  RunResult r = jev({"install", "alpha", "nope", "beta"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("  " + kCheck + " alpha@1.0 installed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  " + kCheck + " beta@1.0 installed\n"), std::string::npos) << "the names after a failure\n"
                                                                                    << r.out;
  EXPECT_EQ(r.err, "Error: \"nope\" not found \xE2\x80\x94 not a tool in the catalog or a known course code\n");
  EXPECT_TRUE(linked("alpha") && linked("beta"));

  // update announces each name before it fails, so the output still shows the "Updating" line for
  // nope.
  r = jev({"update", "alpha", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Updating alpha...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updating nope...\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: update failed: ")) << r.err;

  // remove removes alpha and beta on both sides of the unknown name and gives status 1 for nope
  // alone.
  r = jev({"remove", "alpha", "nope", "beta"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Removing alpha@1.0...\nRemoved alpha@1.0\nRemoving beta@1.0...\nRemoved beta@1.0\n");
  EXPECT_EQ(r.err, "Error: tool \"nope\" is not installed\n");
  EXPECT_FALSE(linked("alpha") || linked("beta"));

  // One name keeps its own error line, and all good is status 0.
  r = jev({"remove", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: tool \"nope\" is not installed\n");
  r = jev({"install", "alpha", "beta"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = jev({"remove", "alpha", "beta"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(ConventionsTest, OptionsMayFollowTheNamesUntilDoubleDash) {
  // -v after a name means verbose, not version. Installation runs, and the engine log appears on
  // stderr.
  RunResult r = jev({"install", "alpha", "-v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Installing alpha@1.0...\n")) << r.out;
  EXPECT_NE(r.err.find(kEngineLine), std::string::npos) << r.err;

  // --all still counts after a positional word, so the catalog listing includes beta.
  r = jev({"list", "alpha-ignored", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("beta"), std::string::npos) << "--all after a word\n" << r.out;

  // After --, "-v" is taken as a tool name, which is why the error is about a tool that is not
  // installed.
  r = jev({"remove", "--", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: tool \"-v\" is not installed\n") << "after --, a name";

  // -i and -m after the path belong to config install. The command fails on the missing path, not
  // with a usage error.
  r = jev({"config", "install", "./missing", "-i", "dots", "-m", "a:b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("Incorrect Usage"), std::string::npos) << "options of a nested command\n" << r.out;
}

TEST_F(ConventionsTest, TheLogShowsOnlyWhenAskedFor) {
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    std::vector<std::string> args;
    Env env;
    // log says whether the engine's start-up line must be on stderr for that command and
    // environment.
    bool log;
  } cases[] = {
      {{"list"}, {}, false},
      {{"doctor"}, {}, false},
      {{"search", "alpha"}, {}, false},
      {{"list", "-v"}, {}, true},
      {{"list", "--verbose"}, {}, true},
      {{"-v", "list"}, {}, true},
      {{"--verbose", "-l"}, {}, true},
      {{"list"}, {{"JEV_VERBOSE", "1"}}, true},
      {{"list"}, {{"JEV_VERBOSE", "TRUE"}}, true},
      {{"list"}, {{"JEV_VERBOSE", "0"}}, false},
      {{"list"}, {{"JEV_VERBOSE", "yes"}}, false},
  };
  // JEV_VERBOSE turns the log on for 1 and TRUE, so the match ignores case. It stays off for 0 and
  // for other words such as yes.
  for (const Case& c : cases) {
    RunResult r = jev(c.args, c.env);
    // The label built from the first and last argument, plus the environment value if any, tells
    // the cases apart in failure messages.
    std::string what = c.args[0] + " " + c.args.back() + (c.env.empty() ? "" : " " + *c.env.begin()->second);
    EXPECT_EQ(r.code, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find(kEngineLine) != std::string::npos, c.log) << what << "\n" << r.err;
    // When the log is off, stderr must be empty, not merely free of the engine line.
    if (!c.log) {
      EXPECT_EQ(r.err, "") << what;
    }
  }
  // -v with no command still prints the version banner, and nothing goes to stderr.
  RunResult banner = jev({"-v"});
  EXPECT_EQ(banner.out, jev({"version"}).out) << "-v alone is still the version";
  EXPECT_EQ(banner.err, "");
}

}  // namespace
}  // namespace jev::test
