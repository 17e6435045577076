// `jev catalog` through the whole program: a course published as a git
// repository and as a signed tarball on loopback HTTP, laid over the
// built-in catalog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "jev_test.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// Builds a tool with one version, marked latest, and one apt method for linux-amd64 and
// linux-arm64 whose package is the id. For example, aptTool("gdbx", "2.0", ...) makes 2.0 the
// latest, which is what lets update offer 1.0 to 2.0.
std::string aptTool(const std::string& id, const std::string& version, const std::string& description) {
  return "id: " + id + "\nname: " + id + "\ndescription: " + description + "\nversions:\n  - version: \"" + version +
         "\"\n    is_latest: true\n    install_methods:\n      - type: apt\n        platforms: [linux-amd64, "
         "linux-arm64]\n        package: " +
         id + "\n";
}

class CatalogCommandTest : public JevTest {
 protected:
  // repo is created as a directory when the fixture is built. root is the user's .jev folder,
  // where the tests read and edit sources.yaml, config.yaml and sources/.
  std::string repo = dir.mkdir("repo");
  std::string root = dir.sub("home/.jev");
  // Every jev call made through ok gets this map. After SetUp it holds only PATH.
  std::map<std::string, std::optional<std::string>> env;

  void SetUp() override {
    // One script is written as both apt-get and sudo. Run as sudo, it execs its arguments. Run as
    // apt-get, it takes the last argument as the package name and writes an executable of that
    // name into sysbin that prints "system".
    std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
    // A stand-in apt-get that "installs" the package as a command.
    const std::string standIn =
        "#!/bin/sh\n[ \"$(basename \"$0\")\" = sudo ] && exec \"$@\"\n"
        "for p; do :; done\nprintf '#!/bin/sh\\necho system\\n' >" +
        sysbin + "/$p\nchmod 755 " + sysbin + "/$p\n";
    for (const char* name : {"apt-get", "sudo"}) dir.write(std::string("fakes/") + name, standIn, 0755);
    // fakes comes first so these scripts are found before any system ones, and sysbin comes next
    // so the commands they install can be run.
    env = {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"}};
  }
  void git(std::vector<std::string> args) {
    // Passing the identity with -c lets commits work without any global git config, and -C makes
    // each command act on repo.
    args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "-C", repo});
    RunResult r = run("/usr/bin/git", args, {});
    // ASSERT only returns from this helper, so the calling test carries on after a failed git
    // command.
    ASSERT_EQ(r.code, 0) << r.err << r.out;
  }
  void commit(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  // The failure message names the subcommand, args[0], along with both outputs.
  RunResult ok(const std::vector<std::string>& args) {
    RunResult r = jev(args, env);
    EXPECT_EQ(r.code, 0) << "jev " << args[0] << ": " << r.err << r.out;
    return r;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // The line of `text` that starts with `start` after blanks and a tick.
  static std::string lineOf(const std::string& text, const std::string& id) {
    std::regex line("(^|\\n)( +(\xE2\x9C\x93 )?" + id + " [^\\n]*)");
    std::smatch m;
    // Returns an empty string when no line matches, so has() on the result is false.
    return std::regex_search(text, m, line) ? m[2].str() : "";
  }
};

TEST_F(CatalogCommandTest, AGitCourseIsFollowedLaidOverAndRemoved) {
  git({"init", "-q", "-b", "main"});
  dir.write("repo/catalog/gdbx.yaml", aptTool("gdbx", "1.0", "course debugger"));
  dir.write("repo/catalog/age.yaml", aptTool("age", "0.1", "course age"));
  dir.write("repo/catalog/hello.yaml", aptTool("hello", "1.0", "course hello"));
  dir.write("repo/profiles/cs101.yaml", "id: cs101\nname: CS 101\ncourse_code: CS101X\ntools: [gdbx]\n");
  commit("one");
  // The user's own hello is written before the add so the layering order can be checked: the
  // user's folder over the source.
  dir.write("home/.jev/catalog/hello.yaml", aptTool("hello", "1.0", "my own hello"));

  RunResult added = ok({"catalog", "add", "cs101", repo});
  // The counts come from the three files under catalog/ and the one under profiles/.
  EXPECT_TRUE(added.out.starts_with("Added cs101 (git): 3 tools, 1 profiles\n  pinned by commit\n  commit "))
      << added.out;

  // The source's age replaces the built-in one in place; the user's hello
  // replaces the source's.
  std::string all = ok({"list", "--all"}).out;
  EXPECT_TRUE(has(lineOf(all, "age"), "course age [latest] [cs101]")) << all;
  // find returns the first occurrence, so this checks that age's line comes before bat's.
  EXPECT_LT(all.find(" age "), all.find(" bat ")) << all;
  EXPECT_TRUE(has(lineOf(all, "gdbx"), "[cs101]")) << all;
  // hello now comes from the user's folder, so it carries no source tag.
  EXPECT_EQ(lineOf(all, "hello").find("[cs101]"), std::string::npos) << all;
  EXPECT_TRUE(has(lineOf(all, "hello"), "my own hello")) << all;
  std::string json = ok({"list", "--all", "--json"}).out;
  size_t marks = 0;
  // Each "source" key marks a tool taken from cs101. Two remain, age and gdbx, because hello was
  // overridden.
  for (size_t at = json.find("\"source\""); at != std::string::npos; at = json.find("\"source\"", at + 1)) ++marks;
  EXPECT_EQ(marks, 2u) << json;

  // A course code from the source's profiles.
  RunResult installed = ok({"install", "CS101X"});
  // CS101X is the profile's course_code, so installing it installs the profile's tools, here gdbx
  // at 1.0.
  EXPECT_TRUE(has(installed.out, "gdbx@1.0")) << installed.out;

  // A new version in the repository: offered once the source is updated
  // (the parsed-catalog cache of the old tree notwithstanding).
  dir.write("repo/catalog/gdbx.yaml", aptTool("gdbx", "2.0", "course debugger"));
  commit("two");
  // Until the source itself is updated, the old tree is still in use, so plain update finds
  // nothing new.
  EXPECT_TRUE(has(ok({"update"}).out, "(up to date)"));
  // One tool changed, gdbx, and no profiles. A second update right after finds nothing new and
  // reports unchanged.
  EXPECT_EQ(ok({"catalog", "update"}).out, "cs101: updated (1 tools, 0 profiles changed)\n");
  EXPECT_EQ(ok({"catalog", "update", "cs101"}).out, "cs101: unchanged\n");
  EXPECT_TRUE(has(ok({"update"}).out, "gdbx         v1.0 \xE2\x86\x92 v2.0")) << ok({"update"}).out;
  EXPECT_TRUE(has(lineOf(ok({"list", "--all"}).out, "gdbx"), "v2.0")) << ok({"list", "--all"}).out;

  std::string listed = ok({"catalog", "list"}).out;
  // The first line gives the name, the kind and the location, followed by the pin lines.
  EXPECT_TRUE(listed.starts_with("cs101  git  " + repo + "\n  pinned by commit\n  commit ")) << listed;
  EXPECT_TRUE(has(listed, "tools: 3, profiles: 1")) << listed;
  EXPECT_TRUE(has(ok({"catalog", "list", "--json"}).out, "\"kind\": \"git\""));

  // A source not updated for long is named by update and doctor.
  std::string yaml = readFileOrEmpty(root + "/sources.yaml");
  // Moves every recorded update time far into the past so the staleness notice must appear.
  yaml = std::regex_replace(yaml, std::regex("updated: \"[^\"]*\""), "updated: \"2020-01-01T00:00:00Z\"");
  dir.write("home/.jev/sources.yaml", yaml);
  std::regex stale("cs101 was last updated [0-9]+ days ago: run jev catalog update\\n");
  EXPECT_TRUE(std::regex_search(ok({"update"}).out, stale));
  // doctor runs without ok, so its exit code is not checked here.
  EXPECT_TRUE(std::regex_search(jev({"doctor"}, env).out, stale));

  // Offline, update fails at once and the source keeps working.
  dir.write("home/.jev/config.yaml", "settings:\n    offline-mode: \"true\"\n");
  // jev is called directly because a nonzero exit is expected. The message names the repo as
  // missing from the cache.
  RunResult offline = jev({"catalog", "update"}, env);
  EXPECT_EQ(offline.code, 1);
  EXPECT_EQ(offline.err, "Error: cs101: offline mode: " + repo + " is not in the cache\n");
  EXPECT_TRUE(has(lineOf(ok({"list", "--all"}).out, "gdbx"), "[cs101]"));
  // Removing config.yaml turns offline mode off again for the rest of the test.
  fs::remove(root + "/config.yaml");

  // Removing the source deletes its folder, but gdbx stays installed and is still shown by plain
  // list.
  EXPECT_EQ(ok({"catalog", "remove", "cs101"}).out, "Removed cs101; tools installed from it stay installed.\n");
  EXPECT_FALSE(fs::exists(root + "/sources/cs101"));
  EXPECT_TRUE(has(ok({"list"}).out, "gdbx"));
  EXPECT_FALSE(has(ok({"list", "--all"}).out, "[cs101]"));
  EXPECT_EQ(ok({"catalog", "list"}).out, "No catalog sources. Add one with 'jev catalog add <name> <source>'.\n");
}

// Each bad invocation must exit 1 with exactly this stderr. Bare `catalog` is not an error: it
// prints usage and exits 0.
TEST_F(CatalogCommandTest, ACommandLineMistakeSaysWhatIsWrong) {
  EXPECT_TRUE(has(ok({"catalog"}).out, "jev catalog <add|update|list|remove>"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases cover a name with a path separator, a missing source argument, and an unknown name
  // for update and for remove.
  const std::vector<Case> cases = {
      {{"catalog", "add", "../x", repo}, "Error: invalid source name \"../x\": must be a single path element\n"},
      {{"catalog", "add", "cs101"}, "Error: usage: jev catalog add <name> <source> [--key <file.asc>]\n"},
      {{"catalog", "update", "nope"}, "Error: nope: no such source (see jev catalog list)\n"},
      {{"catalog", "remove", "nope"}, "Error: nope: no such source (see jev catalog list)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = jev(c.args, env);
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CatalogCommandTest, ASignedTarballIsCheckedAgainstItsKey) {
  std::string gnupg = dir.mkdir("gnupg"), serve = dir.mkdir("serve");
  ::chmod(gnupg.c_str(), 0700);
  // Batch mode with loopback pinentry and an empty passphrase lets key generation and signing run
  // without a prompt. GNUPGHOME keeps the keyring inside the test folder.
  auto gpg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""});
    RunResult r = run("/usr/bin/gpg", args, {{"GNUPGHOME", gnupg}});
    ASSERT_EQ(r.code, 0) << r.err;
  };
  // An ed25519 key that can only sign and never expires. Its armored public half goes to
  // teacher.asc, which is used as --key.
  gpg({"--quick-gen-key", "teacher <teacher@example.invalid>", "ed25519", "sign", "never"});
  gpg({"--armor", "--output", dir.sub("teacher.asc"), "--export", "teacher@example.invalid"});
  // The course packed and signed with gdbx at `version`.
  auto publish = [&](const std::string& version) {
    dir.write("course/cs101/catalog/gdbx.yaml", aptTool("gdbx", version, "course debugger"));
    // The archive holds a top-level cs101 folder, and the detached armored signature sits next to
    // it as .asc.
    ASSERT_EQ(run("/usr/bin/tar", {"-czf", serve + "/cs101.tar.gz", "-C", dir.sub("course"), "cs101"}, {}).code, 0);
    gpg({"--local-user", "teacher@example.invalid", "--armor", "--detach-sign", "--output", serve + "/cs101.tar.gz.asc",
         serve + "/cs101.tar.gz"});
  };
  publish("1.0");
  HttpServer server(serve);
  std::string url = server.url("/files/cs101.tar.gz");

  // Adding a source with neither --key nor --insecure-no-signature fails, and the error names the
  // flag to use.
  RunResult bare = jev({"catalog", "add", "cs101", url}, env);
  EXPECT_EQ(bare.code, 1);
  EXPECT_TRUE(has(bare.err, "--insecure-no-signature")) << bare.err;
  RunResult added = ok({"catalog", "add", "cs101", url, "--key", dir.sub("teacher.asc")});
  // The fingerprint is 40 uppercase hex digits and the archive hash 64 lowercase ones.
  EXPECT_TRUE(std::regex_search(added.out, std::regex("\n  signed by [0-9A-F]{40}\n  archive sha256 [0-9a-f]{64}\n")))
      << added.out;
  EXPECT_TRUE(has(lineOf(ok({"list", "--all"}).out, "gdbx"), "[cs101]"));
  ok({"install", "gdbx"});

  // The teacher republishes: the new version is offered once the source is
  // updated; a republished archive without its signature changes nothing.
  publish("2.0");
  EXPECT_EQ(ok({"catalog", "update"}).out, "cs101: updated (1 tools, 0 profiles changed)\n");
  EXPECT_TRUE(has(ok({"update"}).out, "gdbx         v1.0 \xE2\x86\x92 v2.0")) << ok({"update"}).out;
  publish("3.0");
  // With the signature gone, fetching it gives HTTP 404, so update reports failed and exits 1. The
  // source keeps the 2.0 it already had.
  std::filesystem::remove(serve + "/cs101.tar.gz.asc");
  RunResult missing = jev({"catalog", "update"}, env);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "cs101: failed\n");
  EXPECT_TRUE(has(missing.err, "HTTP 404")) << missing.err;
  EXPECT_TRUE(has(lineOf(ok({"list", "--all"}).out, "gdbx"), "v2.0")) << ok({"list", "--all"}).out;
  (void)run("/usr/bin/gpgconf", {"--kill", "gpg-agent"}, {{"GNUPGHOME", gnupg}});
  ok({"catalog", "remove", "cs101"});

  // Once the source is added unsigned, catalog list marks it unsigned, and each of its tools is
  // tagged with both the source name and unsigned.
  ok({"catalog", "add", "cs101", url, "--insecure-no-signature"});
  EXPECT_TRUE(has(ok({"catalog", "list"}).out, "\n  unsigned\n"));
  EXPECT_TRUE(has(lineOf(ok({"list", "--all"}).out, "gdbx"), "[cs101, unsigned]"));
}

}  // namespace
}  // namespace jev::test
