// install, remove, update, apply and config install, end to end: the built
// binary against a loopback server and a catalog, profile and dotfile tree
// in its working directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "archives.h"
#include "jev_test.h"
#include "util/json.h"
#include "util/sha256.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// UTF-8 bytes of the mark the CLI prints before a tool line that succeeded; the expected output
// strings below are built from it.
const std::string kCheck = "\xE2\x9C\x93";
// UTF-8 bytes of the mark printed before a tool line that failed, in the live progress lines and
// in `list` for a record whose directory is missing.
const std::string kCross = "\xE2\x9C\x97";
// UTF-8 bytes of the separator the CLI puts between a profile's name and description and inside
// several error messages.
const std::string kDash = "\xE2\x80\x94";
// What the first install into a fresh home with /bin/sh as its shell says.
const std::string kPathAdded = "Added ~/.jev/bin to PATH in ~/.profile; open a new terminal or run: . ~/.profile\n";

// Fixture for end-to-end runs: each test gets a served directory behind a loopback HttpServer, a
// catalog and a course profile written in SetUp, and the paths where the default environment's
// home and data root are expected, which recordedVersions and runTool read.
class ToolCommandsTest : public JevTest {
 protected:
  // One catalog version of a tool: `major` is written as major_version and `latest` as is_latest,
  // so `{"2.3.4", 2}` is a non-latest version of major 2.
  struct Ver {
    std::string version;
    int major = 0;
    bool latest = false;
  };

  // Declared before `server` on purpose: members are initialized in declaration order, so the
  // directory exists when the server is built on it.
  std::string serve = dir.mkdir("serve");
  HttpServer server{serve};
  // Home of the default environment; `root` below is its `.jev`, where installs land unless a test
  // passes its own JEV_HOME.
  std::string home = dir.sub("home");
  std::string root = dir.sub("home/.jev");

  // Two versions of demo share major 2, with 2.3.4 listed before 2.4.0; InstallChoosesTheVersion
  // expects `demo@2` to give 2.3.4, the first listed rather than the highest. `empty` has no
  // versions, and the profile names `missing-tool`, which has no catalog file, so applying it
  // always has one failure.
  void SetUp() override {
    addTool("demo", {{"3.0.0", 3, true}, {"2.3.4", 2}, {"2.4.0", 2}, {"1.0.0", 1}});
    addTool("other", {{"1.0", 1, true}});
    dir.write("work/catalog/empty.yaml", "id: empty\nname: Empty\ndescription: No versions\n");
    dir.write("work/profiles/ktx.yaml",
              "id: ktx-profile\nname: KTX\ndescription: Kali course\ncourse_code: KTX407BR2C\n"
              "tools: [demo, missing-tool]\ntool_refs:\n  - id: other\n    major_version: 1\n");
  }

  // catalog/<id>.yaml with one served tar.gz per version, whose bin/<id>
  // prints "<id> <version>" (or that holds `entries` when given).
  void addTool(const std::string& id, const std::vector<Ver>& versions,
               const std::vector<test::ArchiveEntry>& entries = {}) {
    // Catalog header; one versions entry is appended per element of `versions`, in the order
    // given.
    std::string yaml = "id: " + id + "\nname: " + id + " tool\ndescription: The " + id + " tool\nversions:\n";
    for (const Ver& v : versions) {
      // One archive per version, e.g. demo-2.3.4.tar.gz, served at /files/demo-2.3.4.tar.gz.
      std::string archive = id + "-" + v.version + ".tar.gz";
      // By default the archive holds a single executable script (mode 0755) that echoes "<id>
      // <version>", which is what runTool compares against to tell which version a link points to.
      writeArchive(serve + "/" + archive,
                   entries.empty()
                       ? std::vector{file("bin/" + id, "#!/bin/sh\necho " + id + " " + v.version + "\n", 0755)}
                       : entries);
      // The checksum is taken from the archive just written, so a test that later overwrites the
      // served file makes the next download fail verification.
      yaml += "  - version: \"" + v.version + "\"\n    major_version: " + std::to_string(v.major) +
              "\n    is_latest: " + (v.latest ? "true" : "false") +
              "\n    install_methods:\n      - type: http\n        platforms: [linux-amd64, linux-arm64]\n" +
              "        url: " + server.url("/files/" + archive) +
              "\n        sha256: " + *util::sha256File(serve + "/" + archive) + "\n";
    }
    // Written after the loop, so calling addTool again for an id replaces its whole catalog entry;
    // tests call it after SetUp to add tools.
    dir.write("work/catalog/" + id + ".yaml", yaml);
  }
  // A data root of its own, for cases that must not see each other.
  Env ownRoot(const std::string& name) {
    // mkdir under a distinct name per case keeps the roots apart; reusing a name would share state
    // between cases.
    std::string h = dir.mkdir("homes/" + name);
    return {{"HOME", h}, {"JEV_HOME", h + "/.jev"}};
  }
  // Runs the link jev made in <root>/bin, with no arguments, so one comparison checks both that
  // the link exists and which version it points to.
  std::string runTool(const std::string& id, const std::string& jevRoot) { return run(jevRoot + "/bin/" + id, {}).out; }
  // Status 1, nothing on standard output, and the message as the last line
  // of standard error (after the engine's log lines, which only install
  // keeps quiet).
  void expectFailure(const RunResult& r, const std::string& message, const std::string& what) {
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    // Two accepted shapes: the message alone, or the message as the last line after log lines;
    // anything printed after the error fails the check.
    EXPECT_TRUE(r.err.ends_with("\nError: " + message + "\n") || r.err == "Error: " + message + "\n") << what << "\n"
                                                                                                      << r.err;
  }
  // The "Error: ..." text at the end of standard error.
  static std::string errorOf(const RunResult& r) {
    // rfind takes the last "Error: ", so log lines that precede it and contain the same text do
    // not matter; no match gives an empty string.
    size_t at = r.err.rfind("Error: ");
    return at == std::string::npos ? "" : r.err.substr(at);
  }
  // Versions recorded for `id` in the state file, in file order; duplicates are kept, so a tool
  // recorded twice shows two entries.
  std::vector<std::string> recordedVersions(const std::string& id) {
    auto doc = util::json::parse(readFileOrEmpty(root + "/metadata/installed.json"));
    std::vector<std::string> versions;
    // A state that does not parse yields the single entry "unparsable", which equals neither an
    // empty list nor any version list a test expects, so the failure shows up in the comparison.
    if (!doc) return {"unparsable"};
    for (const auto& r : (*doc)["installed"]) {
      if (r["tool_id"] == id) versions.push_back(r["version"]);
    }
    return versions;
  }
};

// Cases: a bare id or an empty version gives the latest; an exact version gives itself; a major
// gives a version of that major; an unknown version of a known major (2.9.9) and inputs with a
// space or a leading "+" still resolve by major.
TEST_F(ToolCommandsTest, InstallChoosesTheVersion) {
  struct Case {
    std::string arg, version;
  } cases[] = {
      {"demo", "3.0.0"},       {"demo@", "3.0.0"},   {"demo@2.4.0", "2.4.0"}, {"demo@2", "2.3.4"},
      {"demo@2.9.9", "2.3.4"}, {"demo@ 1", "1.0.0"}, {"demo@+1rc", "1.0.0"},
  };
  // The counter names a separate root per case, so every case is a first install and its output
  // ends with kPathAdded.
  int n = 0;
  for (const Case& c : cases) {
    Env env = ownRoot(std::to_string(n++));
    RunResult r = jev({"install", c.arg}, env);
    EXPECT_EQ(r.code, 0) << c.arg << r.err;
    EXPECT_EQ(r.out, "  " + kCheck + " demo@" + c.version + " installed\n  Linked: demo\n" + kPathAdded) << c.arg;
    // Without --verbose the engine's log is kept off standard error entirely.
    EXPECT_EQ(r.err, "") << c.arg << ": no log line without --verbose";
    EXPECT_EQ(runTool("demo", *env["JEV_HOME"]), "demo " + c.version + "\n") << c.arg;
  }
}

// Many tools are still 0.x: "@0" names the version of major 0.
TEST_F(ToolCommandsTest, AtZeroInstallsTheZeroMajor) {
  // hello's latest is 1.0.0, so only resolution by major can give 0.9.0: `@0` must not be read as
  // "no version".
  addTool("hello", {{"1.0.0", 1, true}, {"0.9.0", 0}});
  RunResult r = jev({"install", "hello@0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  " + kCheck + " hello@0.9.0 installed\n")) << r.out;
  EXPECT_EQ(runTool("hello", root), "hello 0.9.0\n");
}

TEST_F(ToolCommandsTest, InstallFailures) {
  // Shared tail of the not-found messages; cases that differ from a catalog id by case or a few
  // letters add a "Did you mean" line.
  const std::string notFound = " not found " + kDash + " not a tool in the catalog or a known course code";
  struct Case {
    std::vector<std::string> args;
    // Cases cover: no argument, a "v" prefix, an absent major, an empty id, near misses, a course
    // code given with a version, a version-less tool, a number too long to be a search result, and
    // a search number with no recent search.
    std::string message;
  } cases[] = {
      {{"install"}, "specify a tool or course code\n\nExample: jev install binwalk\n         jev install KTX407BR2C"},
      {{"install", "demo@v2"}, "version \"v2\" not found for tool demo"},
      {{"install", "demo@9"}, "version \"9\" not found for tool demo"},
      {{"install", "@1.0"}, "\"@1.0\"" + notFound},
      {{"install", "Demo"}, "\"Demo\"" + notFound + "\nDid you mean \"demo\"?"},
      {{"install", "dem"}, "\"dem\"" + notFound + "\nDid you mean \"demo\"?"},
      {{"install", "dmeo@1"}, "\"dmeo\"" + notFound + "\nDid you mean \"demo\"?"},
      {{"install", "ktx407br2c@1"}, "\"ktx407br2c\"" + notFound},
      {{"install", "empty"}, "no default version available for empty"},
      {{"install", "99999999999999999999"}, "\"99999999999999999999\"" + notFound},
      {{"install", "7"}, "no recent search " + kDash + " run 'jev search <query>' first"},
  };
  for (const Case& c : cases) {
    RunResult r = jev(c.args);
    expectFailure(r, c.message, c.args.back());
    // Stricter than expectFailure: standard error must hold the error line and nothing else.
    EXPECT_EQ(r.err, "Error: " + c.message + "\n") << "no log line without --verbose";
  }
  // No failing case may leave a record behind.
  EXPECT_TRUE(recordedVersions("demo").empty());
}

// Installing what is installed succeeds, as apt does, so a setup script can
// be run again; a broken download fails on both streams.
TEST_F(ToolCommandsTest, AnInstalledVersionIsDoneAndABrokenDownloadFailsOnBothStreams) {
  // Setup only: the second install below asks for the same version by its full number.
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  RunResult again = jev({"install", "demo@1.0.0"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "  " + kCheck + " demo@1.0.0 already installed\n");
  EXPECT_EQ(again.err, "");
  // Two arguments in one run are handled in order; the output continues after these lines, so only
  // the start is compared.
  RunResult twoNames = jev({"install", "demo@1", "demo@2"});
  EXPECT_EQ(twoNames.code, 0) << twoNames.err;
  EXPECT_TRUE(twoNames.out.starts_with("  " + kCheck + " demo@1.0.0 already installed\n  " + kCheck +
                                       " demo@2.3.4 installed\n"))
      << twoNames.out;

  // Overwrites the served archive after SetUp recorded its checksum, so the catalog's sha256 no
  // longer matches the download.
  dir.write("serve/other-1.0.tar.gz", "not the archive the catalog names");
  RunResult broken = jev({"install", "other"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.out.starts_with("  " + kCross + " other@1.0 failed: ")) << broken.out;
  // A mismatch warns before the error, naming the address.
  EXPECT_TRUE(broken.err.find(" http: WARNING \xE2\x80\x94 SHA-256 mismatch for " +
                              server.url("/files/other-1.0.tar.gz")) < broken.err.find("\nError: install failed: "))
      << broken.err;
  EXPECT_NE(broken.err.find("SHA-256"), std::string::npos) << broken.err;
  EXPECT_TRUE(recordedVersions("other").empty());
  // The failed download must leave neither a record nor a tool directory.
  EXPECT_FALSE(fs::exists(root + "/tools/other/1.0"));
}

// An archive without the executable its tool names is a failed install:
// nothing recorded, no link left dangling in bin.
TEST_F(ToolCommandsTest, AnArchiveWithoutItsExecutableInstallsNothing) {
  // The archive holds only a README, so the expected bin/hollow is absent.
  addTool("hollow", {{"1.0", 1, true}}, {file("README", "no executable here")});
  RunResult r = jev({"install", "hollow"});
  EXPECT_EQ(r.code, 1);
  const std::string why =
      "adapter: InstallBundle: missing executable \"hollow\": the archive has no file \"bin/hollow\"";
  EXPECT_TRUE(r.out.starts_with("  " + kCross + " hollow@1.0 failed: ")) << r.out;
  EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
  // The reason appears on both streams: in the tool's failure line on standard output and in the
  // error on standard error.
  EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
  EXPECT_TRUE(recordedVersions("hollow").empty());
  // symlink_status does not follow the link, so a dangling link in bin still counts as existing
  // and fails the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/bin/hollow")));
  EXPECT_FALSE(fs::exists(root + "/tools/hollow/1.0"));
}

TEST_F(ToolCommandsTest, VerboseSendsTheLogToStandardError) {
  // With -v the "Installing ..." line goes to standard output and the engine log to standard
  // error.
  RunResult r = jev({"install", "-v", "other"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Installing other@1.0...\n  " + kCheck + " other@1.0 installed\n  Linked: other\n" + kPathAdded);
  // Matched as substrings since each log line carries a prefix; the platform is left open because
  // the catalog offers both linux-amd64 and linux-arm64.
  for (const char* line : {" engine initialized: platform=linux-", " http: SHA-256 verified for other-1.0.tar.gz",
                           " installed other@1.0 into "}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
}

TEST_F(ToolCommandsTest, CourseCodesInstallTheWholeProfile) {
  // The header lists the profile's tools: its `tools` entries, then the tool_refs entry.
  const std::string header =
      "Course profile detected: KTX " + kDash + " Kali course\nTools: demo, missing-tool, other\n\n";
  const std::string missing = "  FAIL  missing-tool: tool \"missing-tool\" not found in catalog\n";
  const std::string failed = "Error: profile \"KTX\": 1 of 3 tool(s) failed, listed above\n";
  // Spaces around the code and lower case still match the profile's course code KTX407BR2C.
  RunResult r = jev({"install", " ktx407br2c "});
  EXPECT_EQ(r.code, 1) << "a failed tool fails the profile";
  // A line per tool as it finishes, then the report.
  const std::string missingNow = "  " + kCross + " missing-tool failed: tool \"missing-tool\" not found in catalog\n";
  // Live lines come as each tool finishes (other, demo, then the missing one); the report then
  // lists OK lines before FAIL lines and ends with the counts.
  EXPECT_EQ(r.out, header + "  " + kCheck + " other@1.0 installed\n  Linked: other\n" + kPathAdded + "  " + kCheck +
                       " demo@3.0.0 installed\n  Linked: demo\n" + missingNow +
                       "  OK    other@1.0\n  OK    demo@3.0.0\n" + missing +
                       "\nProfile KTX: 2 installed, 0 skipped, 1 failed\n");
  EXPECT_EQ(r.err, failed);
  EXPECT_EQ(runTool("other", root), "other 1.0\n");

  // -i is the short form of install; with both tools present they are reported skipped, and the
  // missing tool still fails the run.
  r = jev({"-i", "KTX407BR2C"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, failed);
  EXPECT_EQ(r.out, header + "  " + kCheck + " other@1.0 already installed\n  " + kCheck +
                       " demo@3.0.0 already installed\n" + missingNow +
                       "  SKIP  other@1.0 (already installed)\n  SKIP  demo@3.0.0 (already installed)\n" + missing +
                       "\nProfile KTX: 0 installed, 2 skipped, 1 failed\n");

  // A profile wins over a tool with the same id, unless a version is named.
  addTool("cs101", {{"1.0", 1, true}});
  dir.write("work/profiles/cs101.yaml", "id: cs101\nname: CS\ndescription: Intro\ntools: [cs101]\n");
  r = jev({"install", "cs101"});
  EXPECT_TRUE(r.out.starts_with("Course profile detected: CS " + kDash + " Intro\n")) << r.out;
  EXPECT_NE(r.out.find("  OK    cs101@1.0\n"), std::string::npos) << r.out;
  RunResult tool = jev({"install", "cs101@1.0"});
  EXPECT_EQ(tool.out, "  " + kCheck + " cs101@1.0 already installed\n");
  EXPECT_EQ(tool.code, 0);

  // A profile file that does not parse breaks every course-code lookup, not only its own, and the
  // error names the lookup.
  dir.write("work/profiles/broken.yaml", "id: [");
  r = jev({"install", "ktx407br2c"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to look up course code: engine: find profile \"ktx407br2c\": "))
      << r.err;
}

TEST_F(ToolCommandsTest, SearchNumbersStandForTheirResults) {
  const std::string url = "https://github.com/owner/dots";
  // Four numbered results, one of each type; the CLI resolves tool, profile and bundle numbers,
  // and the module item is there to be refused.
  dir.write("home/.jev/last-search.json",
            R"({"query":"k","items":[{"n":1,"type":"tool","id":"other","url":"","name":""},)"
            R"({"n":2,"type":"profile","id":"ktx-profile","url":"","name":""},)"
            R"({"n":3,"type":"bundle","id":"","url":")" +
                url + R"(","name":"owner/dots"},{"n":4,"type":"module","id":"demo","url":"","name":""}]})");
  const std::string bundle =
      "Community profile: " + url + "\nHint: remote community profile install is not yet wired up in the CLI.\n";

  // A bundle number only prints hints and exits 0; install adds the manual apply line, apply does
  // not.
  RunResult r = jev({"install", "3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, bundle + "      You can apply it manually once support lands: jev apply " + url + "\n");
  r = jev({"apply", "3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, bundle);
  // "+1" is read as number 1; for a tool, apply prints a hint instead of installing.
  r = jev({"apply", "+1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Hint: 'other' is a tool " + kDash + " use 'jev install other' to install it.\n");
  EXPECT_FALSE(fs::exists(root + "/bin/other")) << "hints install nothing";

  r = jev({"install", "1"});
  EXPECT_EQ(r.out, "  " + kCheck + " other@1.0 installed\n  Linked: other\n" + kPathAdded) << r.err;
  r = jev({"install", "2"});
  EXPECT_TRUE(r.out.starts_with("Course profile detected: KTX ")) << r.out;
  // A leading zero is accepted: "02" resolves to item 2, the profile.
  r = jev({"apply", "02"});
  EXPECT_TRUE(r.out.starts_with("Applying profile: KTX " + kDash + " Kali course\n")) << r.out;

  const std::string again = " in last search " + kDash + " run 'jev search' again";
  expectFailure(jev({"install", "4"}), "no item [4]" + again, "types other than the three are passed over");
  expectFailure(jev({"install", "0"}), "no item [0]" + again, "0");
  // "--" ends option parsing, so "-5" reaches the command as an argument.
  expectFailure(jev({"apply", "--", "-5"}), "no item [-5]" + again, "-5");
  // Each content is refused as a corrupted file: not JSON, an `n` that is a string, `items` that
  // is an object, and a top-level array.
  for (const char* broken : {"not json", R"({"items":[{"n":"1"}]})", R"({"items":{}})", "[]"}) {
    dir.write("home/.jev/last-search.json", broken);
    expectFailure(jev({"install", "1"}), "corrupted last-search file " + kDash + " run 'jev search' again", broken);
  }
}

TEST_F(ToolCommandsTest, Remove) {
  // Two versions of demo installed side by side; removing one must leave the other's record.
  ASSERT_EQ(jev({"install", "demo@2.4.0"}).code, 0);
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  RunResult r = jev({"remove", "demo@2.4.0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Removing demo@2.4.0...\nRemoved demo@2.4.0\n");
  EXPECT_FALSE(fs::exists(root + "/tools/demo/2.4.0"));
  EXPECT_EQ(recordedVersions("demo"), std::vector<std::string>{"1.0.0"});

  // -r is the short form of remove; an empty version after "@" resolves to the one installed
  // version.
  r = jev({"-r", "demo@"});
  EXPECT_EQ(r.out, "Removing demo@1.0.0...\nRemoved demo@1.0.0\n") << "the installed version is looked up";
  // After the last version goes, the link in bin goes too; symlink_status also catches a dangling
  // link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/bin/demo")));
  EXPECT_TRUE(recordedVersions("demo").empty());

  expectFailure(jev({"remove"}), "specify a tool to remove", "no argument");
  expectFailure(jev({"remove", "demo"}), "tool \"demo\" is not installed", "nothing left");
  // Unlike install and apply, remove reads "1" as a tool id, not a search number.
  expectFailure(jev({"remove", "1"}), "tool \"1\" is not installed", "numbers are not resolved");
  // A path-like id gets past the "Removing" line and then fails; errorOf skips log lines before
  // the error.
  r = jev({"remove", "../../escape@1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Removing ../../escape@1...\n");
  EXPECT_TRUE(errorOf(r).starts_with("Error: remove failed: ")) << r.err;
}

TEST_F(ToolCommandsTest, UpdateOneToolAndTheStatusTable) {
  // With nothing installed, update prints only this line.
  EXPECT_EQ(jev({"update"}).out, "No tools installed.\n");
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  ASSERT_EQ(jev({"install", "other"}).code, 0);
  RunResult r = jev({"update"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The table marks demo as behind (v1.0.0 against latest v3.0.0) and other as current, then
  // counts the updates.
  EXPECT_EQ(r.out,
            "  \xE2\x86\x91  demo         v1.0.0 \xE2\x86\x92 v3.0.0\n"
            "  " +
                kCheck +
                "  other        v1.0 (up to date)\n"
                "\n1 update(s) available. Run 'jev update <tool>' to update.\n");

  // -u is the short form of update; the new version replaces the old record rather than joining
  // it.
  r = jev({"-u", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Updating demo...\nUpdated demo \xE2\x86\x92 installed into " + root +
                       "/tools/demo/3.0.0\n  Linked: demo\n");
  EXPECT_EQ(recordedVersions("demo"), std::vector<std::string>{"3.0.0"});
  EXPECT_EQ(runTool("demo", root), "demo 3.0.0\n");

  // With other's catalog file gone, it is shown as unknown, and the summary still says all tools
  // are up to date.
  fs::remove(cwd + "/catalog/other.yaml");
  r = jev({"update"});
  EXPECT_EQ(r.out, "  " + kCheck +
                       "  demo         v3.0.0 (up to date)\n"
                       "  ?  other        v1.0 (no longer in catalog)\n"
                       "\nAll tools are up to date.\n");

  // Updating a tool the catalog no longer has fails after the "Updating" line.
  r = jev({"update", "other"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Updating other...\n");
  EXPECT_TRUE(errorOf(r).starts_with("Error: update failed: ")) << r.err;
}

// update --all: every update installed, each reported as `update <tool>`
// reports it; one failure fails the command after the others are done.
TEST_F(ToolCommandsTest, UpdateAllInstallsEveryUpdate) {
  addTool("fourth", {{"1.1", 1, true}, {"1.0", 1}});
  addTool("third", {{"2.0", 2, true}, {"1.0", 1}});
  // Older versions installed so three of the four have updates; other is already at its only
  // version.
  for (const char* spec : {"demo@1", "other", "fourth@1.0", "third@1"})
    ASSERT_EQ(jev({"install", spec}).code, 0) << spec;
  // The good archive is kept so the failure can be undone once the run below has been checked.
  const std::string good = readFileOrEmpty(serve + "/third-2.0.tar.gz");
  // A different archive under the same name makes third's 2.0 download fail its catalog checksum.
  writeArchive(serve + "/third-2.0.tar.gz", {file("bin/third", "not what the catalog's checksum says", 0755)});
  const std::string arrow = " \xE2\x86\x92 ";

  RunResult dry = jev({"update", "--all", "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  // The dry run lists the three updates in the order demo, fourth, third; other is not listed.
  EXPECT_EQ(dry.out, "Would update demo v1.0.0" + arrow + "v3.0.0\nWould update fourth v1.0" + arrow +
                         "v1.1\nWould update third v1.0" + arrow + "v2.0\n");
  auto planned = util::json::parse(jev({"update", "--all", "--dry-run", "--json"}).out);
  ASSERT_TRUE(planned && planned->is_array());
  EXPECT_EQ(planned->size(), 3u);
  EXPECT_EQ(recordedVersions("demo"), std::vector<std::string>{"1.0.0"}) << "a dry run installs nothing";

  // demo and fourth are updated before third fails; the run still exits 1 and the output stops at
  // "Updating third...".
  RunResult r = jev({"update", "--all"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Updating demo...\nUpdated demo" + arrow + "installed into " + root +
                       "/tools/demo/3.0.0\n  Linked: demo\nUpdating fourth...\nUpdated fourth" + arrow +
                       "installed into " + root + "/tools/fourth/1.1\n  Linked: fourth\nUpdating third...\n");
  EXPECT_TRUE(errorOf(r).starts_with("Error: update failed: ")) << r.err;
  EXPECT_EQ(recordedVersions("demo"), std::vector<std::string>{"3.0.0"});
  EXPECT_EQ(recordedVersions("fourth"), std::vector<std::string>{"1.1"});
  // The failed update leaves third at its old version.
  EXPECT_EQ(recordedVersions("third"), std::vector<std::string>{"1.0"});

  // With the good archive back, only third remains, so the JSON array holds one entry with no
  // error key.
  dir.write("serve/third-2.0.tar.gz", good);
  auto done = util::json::parse(jev({"update", "--all", "--json"}).out);
  ASSERT_TRUE(done && done->is_array() && done->size() == 1u) << (done ? done->dump() : "");
  EXPECT_EQ((*done)[0]["tool_id"], "third");
  EXPECT_FALSE((*done)[0].contains("error"));
  EXPECT_EQ(jev({"update", "--all"}).out, "All tools are up to date.\n");

  // Tool names with --all, and --dry-run without --all, are refused.
  EXPECT_EQ(jev({"update", "--all", "demo"}).err, "Error: update --all takes no tool names\n");
  EXPECT_EQ(jev({"update", "--dry-run"}).err, "Error: --dry-run goes with --all\n");
}

TEST_F(ToolCommandsTest, ApplyProfiles) {
  dir.write("work/profiles/web.yaml", "id: web\nname: Web\ndescription: Web course\ntools: [other]\n");
  RunResult r = jev({"apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The Tools line is indented 23 columns: two spaces plus the id padded to 21, e.g. "
  // ktx-profile" (13 characters) and 10 spaces.
  EXPECT_EQ(r.out,
            "Available profiles:\n\n"
            "  ktx-profile          Kali course\n" +
                std::string(23, ' ') + "Tools: demo, missing-tool, other\n\n" + "  web                  Web course\n" +
                std::string(23, ' ') + "Tools: other\n\n" + "Usage: jev apply <profile-id>\n");

  // -a is the short form of apply; the profile's tool is installed with the same live lines as
  // install, then the report.
  r = jev({"-a", "web"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Applying profile: Web " + kDash + " Web course\nTools: other\n\n  " + kCheck +
                       " other@1.0 installed\n  Linked: other\n" + kPathAdded +
                       "  OK    other@1.0\n\nProfile Web: 1 installed, 0 skipped, 0 failed\n");
  EXPECT_EQ(runTool("other", root), "other 1.0\n");

  // apply matches profile ids exactly: no course-code lookup and no case folding.
  expectFailure(jev({"apply", "KTX407BR2C"}), "profile \"KTX407BR2C\" not found", "course codes are not looked up");
  expectFailure(jev({"apply", "Web"}), "profile \"Web\" not found", "ids match exactly");

  // An empty profiles directory replaces the starter profiles, so apply has nothing to list.
  fs::remove_all(cwd + "/profiles");
  fs::create_directory(cwd + "/profiles");  // an empty folder hides the starter profiles
  r = jev({"apply"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Jev is still empty - building around.\nLooked in: ./profiles\n");
}

TEST_F(ToolCommandsTest, ConfigInstallFromADirectory) {
  dir.write("work/dots/aliases.sh", "alias ll='ls -l'\n");
  // --map source:target places the file at the target path under HOME.
  RunResult r = jev({"config", "install", "--map", "aliases.sh:.bash_aliases", "./dots/"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Installing dotfiles: ./dots/\nApplied 1 file(s):\n  " + home + "/.bash_aliases\n");
  EXPECT_EQ(readFileOrEmpty(home + "/.bash_aliases"), "alias ll='ls -l'\n");

  // A value without ":" is refused before anything is read or placed: were
  // it dropped, the command would go on to everything the directory holds.
  for (const char* map : {"aliases.sh", ""}) {
    r = jev({"-c", "-i", "--yes", "-m", map, "dots"});
    EXPECT_EQ(r.code, 1) << map;
    EXPECT_EQ(r.out, "") << map;
    EXPECT_EQ(r.err,
              "Error: dotfiles install failed: invalid mapping \"" + std::string(map) + "\"" + ": want source:target\n")
        << map;
  }
  // With only notes.txt left and no mapping, the command applies nothing and points at --map.
  fs::remove(cwd + "/dots/aliases.sh");
  dir.write("work/dots/notes.txt", "nothing known\n");
  r = jev({"config", "install", "dots"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Installing dotfiles: dots\nCloned repo. Use --map to specify file mappings.\nSource: dots\n");
  expectFailure(jev({"config", "install"}),
                "specify a repo or local path\n\nExample: jev config install user/dotfiles\n"
                "         jev config install /path/to/local/dotfiles",
                "no source");
}

// The repository is cloned from a local bare path, reached through a URL rewrite.
TEST_F(ToolCommandsTest, ConfigInstallFromARepository) {
  makeGitRepo(dir.sub("remotes/owner/dots"), {{"aliases.sh", "alias gs='git status'\n"}});
  Env env = {{"GIT_CONFIG_COUNT", "1"},
             {"GIT_CONFIG_KEY_0", "url.file://" + dir.sub("remotes") + "/.insteadOf"},
             {"GIT_CONFIG_VALUE_0", "https://github.com/"},
             {"GIT_CONFIG_NOSYSTEM", "1"}};
  RunResult r = jev({"config", "install", "owner/dots"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // Without --yes, a terminal or --map, the found files are listed and nothing is applied; the
  // clone goes under dotfiles named after the repository.
  EXPECT_EQ(r.out, "Installing dotfiles: owner/dots\nFound 1 configuration file(s) in " + root +
                       "/dotfiles/dots:\n  [1] Bash aliases  aliases.sh \xE2\x86\x92 ~/.bash_aliases (append)\nNothing "
                       "applied: run again with --yes to apply them all, on a terminal to choose, or with --map.\n");
  EXPECT_TRUE(fs::exists(root + "/dotfiles/dots/aliases.sh"));

  // --id names the clone directory; the mapping splits at the first ":", so the target "sub/a:b"
  // keeps its own colon and creates the subdirectory.
  r = jev({"config", "install", "--id", "mine", "--map", "aliases.sh:sub/a:b", "owner/dots"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Installing dotfiles: owner/dots\nApplied 1 file(s):\n  " + home + "/sub/a:b\n");
  EXPECT_EQ(readFileOrEmpty(home + "/sub/a:b"), "alias gs='git status'\n");
  EXPECT_TRUE(fs::exists(root + "/dotfiles/mine/.git"));

  // An --id that climbs out of the dotfiles directory fails, and nothing is created beside it.
  r = jev({"config", "install", "--id", "../escape", "owner/dots"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(errorOf(r).starts_with("Error: dotfiles install failed: engine: install dotfile ../escape: ")) << r.err;
  EXPECT_FALSE(fs::exists(root + "/escape"));
  // A repository that does not exist fails with the git clone error naming the URL.
  r = jev({"config", "install", "owner/missing"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("git clone https://github.com/owner/missing: "), std::string::npos) << r.err;
}

TEST_F(ToolCommandsTest, ALoginShellFindsTheToolAfterTheFirstInstall) {
  ASSERT_EQ(jev({"install", "other"}).code, 0);
  // The first install added the data root's bin to ~/.profile.
  EXPECT_NE(readFileOrEmpty(home + "/.profile").find(root + "/bin"), std::string::npos);
  // A login sh reads ~/.profile, so the tool is found by name on PATH.
  RunResult r = run("/bin/sh", {"-l", "-c", "other"}, jevEnv());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "other 1.0\n");
}

// The first install that puts the PATH block in a start-up file names the
// file and how to reload it; later installs, and installs whose bin is on
// PATH already, say nothing of it. Every install names what it linked.
TEST_F(ToolCommandsTest, InstallsSayWhatTheyLinkedAndWhereThePathWent) {
  struct Case {
    std::string name, shell, rc, reload;
    // onPath marks the case whose PATH already holds the data root's bin.
    bool onPath;
  } cases[] = {
      {"sh", "/bin/sh", ".profile", ". ~/.profile", false},
      {"bash", "/bin/bash", ".bashrc", "source ~/.bashrc", false},
      {"zsh", "/usr/bin/zsh", ".zshrc", "source ~/.zshrc", false},
      {"fish", "/usr/bin/fish", ".config/fish/conf.d/jev.fish", "source ~/.config/fish/conf.d/jev.fish", false},
      {"on-path", "/bin/bash", ".bashrc", "", true},
  };
  for (const Case& c : cases) {
    Env env = ownRoot(c.name);
    env["SHELL"] = c.shell;
    // Puts the case's own bin first on PATH, so install finds it already there.
    if (c.onPath) env["PATH"] = *env["JEV_HOME"] + "/bin:/usr/bin:/bin";
    std::string added =
        c.onPath ? "" : "Added ~/.jev/bin to PATH in ~/" + c.rc + "; open a new terminal or run: " + c.reload + "\n";
    RunResult r = jev({"install", "other"}, env);
    EXPECT_EQ(r.code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "  " + kCheck + " other@1.0 installed\n  Linked: other\n" + added) << c.name;
    // The start-up file is written only when PATH lacked the bin; in the onPath case it must not
    // exist.
    EXPECT_EQ(fs::exists(*env["HOME"] + "/" + c.rc), !c.onPath) << c.name;

    // A second install in the same home prints no PATH line.
    r = jev({"install", "demo@1"}, env);
    EXPECT_EQ(r.out, "  " + kCheck + " demo@1.0.0 installed\n  Linked: demo\n") << c.name << ": once only";
  }

  // A failed install links nothing and says nothing of PATH.
  Env env = ownRoot("failed");
  // The served archive no longer matches its checksum, so the install fails before linking.
  dir.write("serve/other-1.0.tar.gz", "not the archive the catalog vouches for");
  RunResult r = jev({"install", "other"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("  " + kCross + " other@1.0 failed: ")) << r.out;
  EXPECT_EQ(r.out.find("Linked"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Added "), std::string::npos) << r.out;
}

TEST_F(ToolCommandsTest, TheSpinnerRunsOnATerminalOnly) {
  // On a terminal, output arrives with "\r\n" line ends, so kPathAdded's final "\n" is replaced
  // when building the expected text.
  RunResult r = runOnTerminal(jevBinary(), {"install", "other"}, jevEnv(), cwd);
  EXPECT_EQ(r.code, 0) << r.out;
  // The first frame starts with a carriage return, so each frame overwrites the same line.
  EXPECT_TRUE(r.out.starts_with("\r  \xE2\xA3\xBE Installing other@1.0...")) << r.out;
  // "\x1b[K" clears the spinner's line before the final tool line is written over it.
  EXPECT_TRUE(r.out.ends_with("\r\x1b[K  " + kCheck + " other@1.0 installed\r\n  Linked: other\r\n" +
                              kPathAdded.substr(0, kPathAdded.size() - 1) + "\r\n"))
      << r.out;

  // With -v the log lines would interleave, so no spinner and no erase sequence appear anywhere.
  r = runOnTerminal(jevBinary(), {"install", "-v", "demo"}, jevEnv(), cwd);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Installing demo@3.0.0...\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b[K"), std::string::npos) << "no spinner with --verbose";

  // A profile's tools each get a spinner, erased before the tool's line
  // (a quick one may be erased before its first frame).
  r = runOnTerminal(jevBinary(), {"install", "ktx407br2c"}, jevEnv(), cwd);
  EXPECT_EQ(r.code, 1) << "one of the profile's tools is missing\n" << r.out;
  for (const std::string tool : {"other@1.0", "demo@3.0.0"}) {
    EXPECT_NE(r.out.find("\r\x1b[K  " + kCheck + " " + tool + " already installed\r\n"), std::string::npos) << r.out;
  }
}

// SIGKILL at random moments of an install never leaves an unparsable state
// file or a record without its directory, and the next install works.
TEST_F(ToolCommandsTest, KilledInstallsLeaveAUsableState) {
  // Time of one full install, used as the range for the kill delays.
  const std::string state = root + "/metadata/installed.json";
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  auto full = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(jev({"remove", "demo"}).code, 0);

  // Fixed seed, so a failing run repeats the same delays.
  std::mt19937 random(20261216);
  // Delays are uniform from 0 to the measured install time, so kills land anywhere in an install.
  std::uniform_int_distribution<int64_t> delay(0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0, completed = 0;
  // At least eight runs however slow the machine, more while time allows.
  for (; runs < 40 && (runs < 8 || std::chrono::steady_clock::now() < deadline); ++runs) {
    // Started in the background so it can be killed mid-install.
    int pid = spawnQuiet(jevBinary(), {"install", "demo@1"}, jevEnv(), cwd);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    waitExit(pid);

    auto doc = util::json::parse(readFileOrEmpty(state));
    // A state file that exists must parse; a missing one is allowed, since a kill can come before
    // the first write.
    if (fs::exists(state)) {
      ASSERT_TRUE(doc) << "run " << runs << ": " << readFileOrEmpty(state);
    }
    bool recorded = false;
    if (doc && doc->contains("installed")) {
      for (const auto& record : (*doc)["installed"]) {
        // Every record must name an existing directory; a record written before its files would
        // fail here.
        ASSERT_TRUE(fs::is_directory(record["install_dir"].get<std::string>())) << "run " << runs;
        recorded = true;
      }
    }
    // Counts the runs where the kill came after the record was written, reported below.
    completed += recorded;
    RunResult next = jev({"install", "demo@1"});
    // A recorded install must be seen as done; otherwise the next install must succeed over
    // whatever the kill left.
    if (recorded) {
      EXPECT_NE(next.out.find("already installed"), std::string::npos) << "run " << runs << ": " << next.out;
    } else {
      ASSERT_EQ(next.code, 0) << "run " << runs << ": " << next.err << next.out;
    }
    EXPECT_EQ(runTool("demo", root), "demo 1.0.0\n");
    // Removal resets the root for the next run.
    ASSERT_EQ(jev({"remove", "demo"}).code, 0) << "run " << runs;
  }
  RecordProperty("runs", runs);
  RecordProperty("completed_before_the_kill", completed);
}

TEST_F(ToolCommandsTest, EightInstallsAtOnceIntoOneDataRoot) {
  std::vector<int> pids;
  for (int i = 0; i < 8; ++i) addTool("t" + std::to_string(i), {{"1." + std::to_string(i), 1, true}});
  ASSERT_EQ(jev({"list"}).code, 0);  // the data root exists before the race
  // All eight start before any is waited on; waitExit returns each exit status.
  for (int i = 0; i < 8; ++i)
    pids.push_back(spawnQuiet(jevBinary(), {"install", "t" + std::to_string(i)}, jevEnv(), cwd));
  for (int pid : pids) EXPECT_EQ(waitExit(pid), 0);
  for (int i = 0; i < 8; ++i) {
    std::string id = "t" + std::to_string(i);
    // Exactly one record per tool: a lost or repeated write to the shared state file shows here.
    EXPECT_EQ(recordedVersions(id), std::vector<std::string>{"1." + std::to_string(i)}) << id;
    EXPECT_EQ(runTool(id, root), id + " 1." + std::to_string(i) + "\n");
  }
  RunResult list = jev({"list"});
  EXPECT_NE(list.out.find("\nTotal: 8 packages\n"), std::string::npos) << list.out;
}

// A record that names a part of the data root is refused with status 1, and
// the state file keeps every record.
TEST_F(ToolCommandsTest, RemoveRefusesARecordNamingTheDataRootsParts) {
  ASSERT_EQ(jev({"install", "other"}).code, 0);
  std::string state = root + "/metadata/installed.json";
  std::string before = readFileOrEmpty(state);
  // Each pass names one part of the data root as the install directory of a fake demo record.
  for (std::string part : {"metadata", "tools", "bin", "cache"}) {
    std::string record = R"({"tool_id": "demo", "version": "1.0.0", "install_dir": ")" + root + "/" + part + "\"}";
    // Replaces the state with just that record; other's files stay on disk.
    dir.write("home/.jev/metadata/installed.json", "{\"installed\": [" + record + "]}");
    RunResult r = jev({"remove", "demo"});
    EXPECT_EQ(r.code, 1) << part;
    EXPECT_TRUE(errorOf(r).ends_with(", refusing to delete\n")) << part << ": " << r.err;
    // The refused record stays, and other's link still works, so nothing under the data root was
    // deleted.
    EXPECT_EQ(recordedVersions("demo"), std::vector<std::string>{"1.0.0"}) << part;
    EXPECT_EQ(runTool("other", root), "other 1.0\n") << part;
  }
  // Puts the real state back so other can be removed normally.
  dir.write("home/.jev/metadata/installed.json", before);
  EXPECT_EQ(jev({"remove", "other"}).code, 0);
}

// A kill between the two halves of an update leaves both versions recorded;
// the next update finishes it.
TEST_F(ToolCommandsTest, UpdateFinishesAnInterruptedUpdate) {
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  // Two versions recorded at once, as after a killed update.
  ASSERT_EQ(jev({"install", "demo@3"}).code, 0);  // what the killed update had done
  RunResult r = jev({"update", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Updating demo...\nUpdated demo \xE2\x86\x92 installed into " + root +
                       "/tools/demo/3.0.0\n  Linked: demo\n");
  EXPECT_EQ(recordedVersions("demo"), std::vector<std::string>{"3.0.0"});
  // Finishing the update also deletes the older version's directory.
  EXPECT_FALSE(fs::exists(root + "/tools/demo/1.0.0"));
  EXPECT_EQ(runTool("demo", root), "demo 3.0.0\n");
}

// A record whose directory is gone is listed as missing.
TEST_F(ToolCommandsTest, ListMarksARecordWhoseDirectoryIsMissing) {
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  ASSERT_EQ(jev({"install", "other"}).code, 0);
  // Only the directory goes; the record stays in the state file.
  fs::remove_all(root + "/tools/demo/1.0.0");
  RunResult r = jev({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Installed tools:\n\n  " + kCross + " demo         v1.0.0 (missing)\n  " + kCheck +
                       " other        v1.0\n\nTotal: 2 packages\n");
}

// State and settings files that are FIFOs are refused at once (the time-out
// only ends a hang).
TEST_F(ToolCommandsTest, FifosInPlaceOfStateOrSettingsHangNothing) {
  // Run first so the data root and its files exist before they are replaced.
  ASSERT_EQ(jev({"list"}).code, 0);
  for (const std::string& file : {root + "/metadata/installed.json", root + "/config.yaml"}) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    // timeout ends a hung jev with 124; the test expects 1, from jev refusing the FIFO.
    RunResult r = run("/usr/bin/timeout", {"60", jevBinary(), "list"}, jevEnv(), "", cwd);
    EXPECT_EQ(r.code, 1) << file << " (124: it hung)";
    // The error names the file and that it is not a regular file.
    EXPECT_TRUE(r.err.ends_with(": read " + file + ": not a regular file\n")) << r.err;
    fs::remove(file);
  }
}

// install and restore started together, again and again: whichever goes
// first, no record is left whose directory is gone.
TEST_F(ToolCommandsTest, InstallAndRestoreRacingLeaveNoRecordWithoutItsDirectory) {
  auto started = std::chrono::steady_clock::now();
  // Time of one full install, used as the range for how far restore starts after install.
  ASSERT_EQ(jev({"install", "demo@1"}).code, 0);
  auto full = std::chrono::steady_clock::now() - started;
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int64_t> delay(0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
  for (int round = 0; round < 10; ++round) {
    // Run alone first, at the start of each round.
    ASSERT_EQ(jev({"restore", "--yes"}).code, 0) << "round " << round;
    int install = spawnQuiet(jevBinary(), {"install", "demo@1"}, jevEnv(), cwd);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // Starts restore a random time after install, so each round overlaps them differently.
    int restore = spawnQuiet(jevBinary(), {"restore", "--yes"}, jevEnv(), cwd);
    EXPECT_EQ(waitExit(install), 0) << "round " << round;
    EXPECT_EQ(waitExit(restore), 0) << "round " << round;
    auto doc = util::json::parse(readFileOrEmpty(root + "/metadata/installed.json"));
    ASSERT_TRUE(doc) << "round " << round;
    for (const auto& record : (*doc)["installed"]) {
      // Every record left by either process must name an existing directory.
      EXPECT_TRUE(fs::is_directory(record["install_dir"].get<std::string>())) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace jev::test
