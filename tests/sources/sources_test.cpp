// Catalog sources end to end through the library: archives served over
// loopback HTTP and signed with keys the test makes (gpg in a private home),
// and git repositories in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sources/internal.h"
#include "sources/sources.h"
#include "support.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::sources {
namespace {

namespace fs = std::filesystem;

// Builds a tool's catalog text with one apt method and, if a URL is given, an http method whose
// sha256 is 64 'a' characters. The version is quoted, which storedVersion relies on.
std::string toolYAML(const std::string& id, const std::string& version, const std::string& url = "") {
  std::string yaml =
      "id: " + id + "\nname: " + id + "\nversions:\n  - version: \"" + version +
      "\"\n    install_methods:\n      - type: apt\n        platforms: [linux-amd64]\n        package: " + id + "\n";
  if (!url.empty()) {
    yaml += "      - type: http\n        platforms: [linux-amd64]\n        url: " + url +
            "\n        sha256: " + std::string(64, 'a') + "\n";
  }
  return yaml;
}

class SourcesTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  std::string gnupg = t.mkdir("gnupg");
  std::string course = t.mkdir("course");  // what the teacher publishes
  std::string repo = t.mkdir("repo");      // the same as a git repository
  // Tests copy opts to change Offline. The data root is created by the library, not here.
  Options opts{.DataRoot = t.sub("root"), .Offline = false, .Timeout = std::chrono::seconds(60)};

  // Runs only if gpg ran. It stops the agent started for the private home so that it does not
  // outlive the test; the result is ignored.
  void TearDown() override {
    if (!gpgUsed_) return;
    (void)util::process::runCaptured({.argv = {"/usr/bin/gpgconf", "--kill", "gpg-agent"},
                                      .env = util::process::environWith({{"GNUPGHOME", gnupg}}),
                                      .combineOutput = true,
                                      .timeout = std::chrono::minutes(1)});
  }

  // Runs a program with stdout and stderr combined. The test fails if the program cannot start or
  // exits unsuccessfully. Because ASSERT in a void helper only returns from the helper, callers
  // carry on after a failure.
  void run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {},
           const std::string& cwd = "") {
    auto out = util::process::runCaptured({.argv = argv,
                                           .env = util::process::environWith(env),
                                           .cwd = cwd,
                                           .combineOutput = true,
                                           .timeout = std::chrono::minutes(1)});
    ASSERT_TRUE(out && out->status.success()) << argv[1] << ": " << (out ? out->out : out.error().message());
  }
  void gpg(std::vector<std::string> args) {
    gpgUsed_ = true;
    // Batch mode, loopback pinentry and an empty passphrase let keys be made and used without any
    // prompt.
    args.insert(args.begin(), {"/usr/bin/gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""});
    run(args, {{"GNUPGHOME", gnupg}});
  }
  // Keys "good" and "other"; good's public key in key.asc, its secret one
  // in secret.asc.
  void makeKeys() {
    ::chmod(gnupg.c_str(), 0700);
    for (const char* who : {"good", "other"}) {
      // Sign-only ed25519 keys that never expire, each identified by an email address.
      gpg({"--quick-gen-key", std::string(who) + " <" + who + "@example.invalid>", "ed25519", "sign", "never"});
    }
    gpg({"--armor", "--output", t.sub("key.asc"), "--export", "good@example.invalid"});
    // The secret export exists so that a test can show a key file holding a secret key is refused.
    gpg({"--armor", "--output", t.sub("secret.asc"), "--export-secret-keys", "good@example.invalid"});
  }
  // The course folder packed to serve/cs101.tar.gz and signed by `who` into
  // serve/cs101.tar.gz.asc (no signature for "").
  void publish(const std::string& who = "good") {
    // Packing with "-C course ." puts catalog/ and profiles/ at the top of the archive.
    run({"/usr/bin/tar", "-czf", serve + "/cs101.tar.gz", "-C", course, "."});
    // The old signature is removed first, so publish("") really leaves no signature.
    fs::remove(serve + "/cs101.tar.gz.asc");
    if (!who.empty()) {
      gpg({"--local-user", who + "@example.invalid", "--armor", "--detach-sign", "--output",
           serve + "/cs101.tar.gz.asc", serve + "/cs101.tar.gz"});
    }
  }
  void git(std::vector<std::string> args) {
    // Identity is given with -c so commits work without any global git configuration.
    args.insert(args.begin(), {"/usr/bin/git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-C", repo});
    run(args);
  }
  void commitRepo(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  std::string head() {
    auto out = util::process::runCaptured(
        {.argv = {"/usr/bin/git", "-C", repo, "rev-parse", "HEAD"}, .timeout = std::chrono::minutes(1)});
    // Returns empty text if rev-parse cannot run or fails.
    return out ? std::string(util::trimSpace(out->out)) : "";
  }
  // The version of `id` in the stored tree of cs101.
  std::string storedVersion(const std::string& id) {
    std::string text = test::readFileOrEmpty(treeDir(opts.DataRoot, "cs101") + "/catalog/" + id + ".yaml");
    auto at = text.find("version: \"");
    // Finds the first `version: "` and takes the text up to the next quote; 10 is the length of
    // that marker. For example, `version: "2.0"` gives 2.0. The "versions:" line does not match
    // because of its 's'.
    return at == std::string::npos ? "" : text.substr(at + 10, text.find('"', at + 10) - at - 10);
  }
  std::string archiveURL(const test::HttpServer& server) const { return server.url("/files/cs101.tar.gz"); }

 private:
  bool gpgUsed_ = false;
};

TEST_F(SourcesTest, ASignedArchiveIsAddedUpdatedListedAndRemoved) {
  makeKeys();
  t.write("course/catalog/gdb.yaml", toolYAML("gdb", "1.0"));
  t.write("course/profiles/cs101.yaml", "id: cs101\nname: CS 101\ncourse_code: CS101X\ntools: [gdb]\n");
  publish();
  test::HttpServer server(serve);
  // Adding fetches the archive, checks its signature against key.asc, stores the key, and counts
  // the tools and profiles in it.
  auto added = add(opts, {.Name = "cs101", .Location = archiveURL(server), .KeyFile = t.sub("key.asc")});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->Kind, kArchive);
  // Forty characters is the length of a hex OpenPGP v4 fingerprint.
  EXPECT_EQ(added->Fingerprint.size(), 40u);
  EXPECT_EQ(added->Tools, 1);
  EXPECT_EQ(added->Profiles, 1);
  EXPECT_EQ(storedVersion("gdb"), "1.0");
  EXPECT_TRUE(fs::exists(keyFile(opts.DataRoot, "cs101")));

  // An empty name list updates every source. An identical archive is reported as unchanged.
  auto same = update(opts, {});
  ASSERT_TRUE(same) << same.error().message();
  ASSERT_EQ(same->size(), 1u);
  EXPECT_EQ(same->front().State, UpdateOutcome::State::Unchanged);

  t.write("course/catalog/gdb.yaml", toolYAML("gdb", "2.0"));
  t.write("course/catalog/gcc.yaml", toolYAML("gcc", "1.0"));
  publish();
  auto changed = update(opts, {"cs101"});
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(changed->front().State, UpdateOutcome::State::Updated);
  // Two tools changed: gdb got a new version and gcc is new. The profile is untouched.
  EXPECT_EQ(changed->front().ToolsChanged, 2);
  EXPECT_EQ(changed->front().ProfilesChanged, 0);
  EXPECT_EQ(storedVersion("gdb"), "2.0");

  auto listed = readSources(opts.DataRoot);
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front().Tools, 2);
  EXPECT_EQ(listed->front().Fingerprint, added->Fingerprint);
  // The pin changes with the new publication while the key fingerprint stays the same.
  EXPECT_NE(listed->front().Pin, added->Pin);

  auto again = add(opts, {.Name = "cs101", .Location = archiveURL(server), .KeyFile = t.sub("key.asc")});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "cs101: a source of that name exists already");

  ASSERT_TRUE(remove(opts, "cs101"));
  EXPECT_FALSE(fs::exists(treeDir(opts.DataRoot, "cs101")));
  EXPECT_FALSE(fs::exists(keyFile(opts.DataRoot, "cs101")));
  EXPECT_TRUE(readSources(opts.DataRoot)->empty());
  // Removing a source that no longer exists fails.
  EXPECT_FALSE(remove(opts, "cs101"));
}

// Each bad publication is refused when added, and when it replaces a good
// one the old tree stays.
TEST_F(SourcesTest, ARefusedArchiveLeavesThePreviousTree) {
  makeKeys();
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad signature",
       [&] {
         // The current signature is kept before republishing, so it can be put beside an archive
         // it does not sign.
         std::string sig = test::readFileOrEmpty(serve + "/cs101.tar.gz.asc");
         t.write("course/catalog/gdb.yaml", toolYAML("gdb", "3.0"));
         publish("");
         t.write("serve/cs101.tar.gz.asc", sig);  // the older archive's signature
       },
       "bad signature"},
      {"signed by another key",
       [&] {
         t.write("course/catalog/gdb.yaml", toolYAML("gdb", "3.0"));
         publish("other");
       },
       "bad signature"},
      {"missing signature",
       [&] {
         t.write("course/catalog/gdb.yaml", toolYAML("gdb", "3.0"));
         publish("");
       },
       "signature: fetch"},
      {"broken file",
       [&] {
         t.write("course/catalog/broken.yaml", "id: [unclosed\n");
         publish();
       },
       "broken.yaml"},
      {"ftp address",
       [&] {
         t.write("course/catalog/gdb.yaml", toolYAML("gdb", "3.0", "ftp://example.invalid/g"));
         publish();
       },
       "the address \"ftp://example.invalid/g\" is refused"},
      {"file address",
       [&] {
         t.write("course/catalog/gdb.yaml", toolYAML("gdb", "3.0", "file:///etc/passwd"));
         publish();
       },
       "the address \"file:///etc/passwd\" is refused"},
  };
  test::HttpServer server(serve);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a clean course with gdb 1.0 signed by good and a freshly added cs101.
    // The remove result is ignored because the first pass has nothing to remove.
    fs::remove_all(course);
    t.write("course/catalog/gdb.yaml", toolYAML("gdb", "1.0"));
    publish();
    (void)remove(opts, "cs101");
    ASSERT_TRUE(add(opts, {.Name = "cs101", .Location = archiveURL(server), .KeyFile = t.sub("key.asc")}));
    c.spoil();
    // The update call itself succeeds; the refusal shows up only in that source's outcome.
    auto got = update(opts, {});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->front().State, UpdateOutcome::State::Failed);
    ASSERT_TRUE(got->front().Failure);
    std::string message = got->front().Failure->message();
    EXPECT_TRUE(message.starts_with("cs101: ")) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(storedVersion("gdb"), "1.0");
    // The same publication is refused as a new source, and leaves nothing.
    auto fresh = add(opts, {.Name = "other", .Location = archiveURL(server), .KeyFile = t.sub("key.asc")});
    ASSERT_FALSE(fresh);
    EXPECT_NE(fresh.error().message().find(c.message), std::string::npos) << fresh.error().message();
    EXPECT_FALSE(fs::exists(treeDir(opts.DataRoot, "other")));
    EXPECT_FALSE(fs::exists(keyFile(opts.DataRoot, "other")));
    // A refused add leaves the source list at its single earlier entry.
    EXPECT_EQ(readSources(opts.DataRoot)->size(), 1u);
  }
  // No staging folder is left behind.
  for (const auto& e : fs::directory_iterator(opts.DataRoot + "/sources")) {
    // Staging folders use this prefix, which is also why ".staging-x" is refused as a source name.
    EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
  }
}

TEST_F(SourcesTest, KeysAndSignaturesAreRequiredUnlessWaived) {
  makeKeys();
  t.write("course/catalog/gdb.yaml", toolYAML("gdb", "1.0"));
  publish("");
  test::HttpServer server(serve);
  // With neither a key nor the waiver, adding is refused, and the message names the flag that
  // waives signatures.
  auto bare = add(opts, {.Name = "cs101", .Location = archiveURL(server)});
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().message().find("--insecure-no-signature"), std::string::npos);
  auto secret = add(opts, {.Name = "cs101", .Location = archiveURL(server), .KeyFile = t.sub("secret.asc")});
  ASSERT_FALSE(secret);
  EXPECT_NE(secret.error().message().find("holds a secret key"), std::string::npos) << secret.error().message();
  EXPECT_FALSE(fs::exists(keyFile(opts.DataRoot, "cs101")));
  // The waiver accepts an unsigned archive without any key, and the source then reports itself
  // unsigned.
  auto waived = add(opts, {.Name = "cs101", .Location = archiveURL(server), .Insecure = true});
  ASSERT_TRUE(waived) << waived.error().message();
  EXPECT_TRUE(waived->unsignedArchive());
}

TEST_F(SourcesTest, UnsafeNamesAndAddressesAreRefused) {
  // Names that are refused: path separators, empty, ".", an ".asc" suffix, a leading dash and the
  // staging prefix.
  for (const std::string name : {"../x", "a/b", "", ".", "x.asc", "-x", ".staging-x"}) {
    auto got = add(opts, {.Name = name, .Location = repo});
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(got.error().message().starts_with("invalid source name")) << got.error().message();
  }
  for (const std::string location : {"http://example.com/c.tar.gz", "ftp://example.com/c.git", "ext::sh -c id",
                                     "http://127.0.0.1@example.com/c.tar.gz", "-uhttps://x"}) {
    // Insecure is set so that only the address check can refuse. The list covers plain http to a
    // non-loopback host, ftp, git's ext transport, a loopback-looking userinfo before the real
    // host, and a leading dash that could be read as an option.
    auto got = add(opts, {.Name = "cs101", .Location = location, .Insecure = true});
    ASSERT_FALSE(got) << location;
    EXPECT_TRUE(got.error().message().starts_with("invalid source address")) << got.error().message();
  }
  // Loopback http hands nothing on to a plain-http host.
  test::HttpServer server(serve);
  // The test server's redirect path answers with a hop to a plain-http host, which the fetch must
  // refuse.
  std::string hop = server.url("/redirect/1/cs101.tar.gz?to=http://example.com/cs101.tar.gz");
  auto redirected = add(opts, {.Name = "cs101", .Location = hop, .Insecure = true});
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().message().find("redirect to \"http://example.com/cs101.tar.gz\" refused"),
            std::string::npos)
      << redirected.error().message();
  // No refused add writes the source list.
  EXPECT_FALSE(fs::exists(opts.DataRoot + "/sources.yaml"));
}

TEST_F(SourcesTest, AGitSourceFollowsFastForwardsAndRefusesRewrites) {
  git({"init", "-q", "-b", "main"});
  t.write("repo/catalog/gdb.yaml", toolYAML("gdb", "1.0"));
  commitRepo("one");
  std::string first = head();
  // Both a bare path and a file URL to the repository are accepted as git sources. The second pass
  // leaves cs101 stored with the file URL.
  for (const std::string& location : {repo, "file://" + repo}) {
    SCOPED_TRACE(location);
    (void)remove(opts, "cs101");
    auto added = add(opts, {.Name = "cs101", .Location = location});
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_EQ(added->Kind, kGit);
    // A git source's pin is the commit id of the branch head at add time.
    EXPECT_EQ(added->Pin, first);
    // Only the checked-out files are stored, not the repository.
    EXPECT_FALSE(fs::exists(treeDir(opts.DataRoot, "cs101") + "/.git"));
  }
  t.write("repo/catalog/gdb.yaml", toolYAML("gdb", "2.0"));
  commitRepo("two");
  auto moved = update(opts, {});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->front().State, UpdateOutcome::State::Updated) << moved->front().Failure->message();
  EXPECT_EQ(storedVersion("gdb"), "2.0");
  std::string second = head();

  // A broken file in a new commit keeps the tree.
  t.write("repo/catalog/broken.yaml", "versions: {\n");
  commitRepo("broken");
  auto broken = update(opts, {"cs101"});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->front().State, UpdateOutcome::State::Failed);
  EXPECT_EQ(storedVersion("gdb"), "2.0");
  // A failed update keeps the old pin as well as the old tree.
  EXPECT_EQ(readSources(opts.DataRoot)->front().Pin, second);

  // So does a link, though the file it leads to would load.
  t.write("elsewhere/gdb.yaml", toolYAML("gdb", "6.6"));
  git({"rm", "-q", "catalog/broken.yaml", "catalog/gdb.yaml"});
  fs::create_directories(repo + "/catalog");  // git rm took the emptied folder
  // The link points outside the repository, yet the whole commit is still refused.
  fs::create_symlink(t.sub("elsewhere/gdb.yaml"), repo + "/catalog/gdb.yaml");
  commitRepo("linked");
  auto linked = update(opts, {"cs101"});
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->front().State, UpdateOutcome::State::Failed);
  EXPECT_EQ(linked->front().Failure->message(),
            "cs101: \"catalog/gdb.yaml\" is a link: a source's catalog and profiles must be plain files");
  EXPECT_EQ(storedVersion("gdb"), "2.0");

  // A forced push: history rewritten from the first commit on.
  git({"reset", "-q", "--hard", first});
  t.write("repo/catalog/gdb.yaml", toolYAML("gdb", "9.0"));
  commitRepo("rewritten");
  auto rewritten = update(opts, {});
  ASSERT_TRUE(rewritten);
  ASSERT_EQ(rewritten->front().State, UpdateOutcome::State::Failed);
  // Both commits are shown by their first 12 characters. The command quotes the stored file URL
  // from the loop's second add.
  EXPECT_EQ(rewritten->front().Failure->message(),
            "cs101: the source's history was rewritten (was " + second.substr(0, 12) + ", now " + head().substr(0, 12) +
                "); run jev catalog remove cs101 && jev catalog add cs101 file://" + repo + " to trust it again");
  EXPECT_EQ(storedVersion("gdb"), "2.0");
}

TEST_F(SourcesTest, OfflineNothingIsFetched) {
  git({"init", "-q", "-b", "main"});
  t.write("repo/catalog/gdb.yaml", toolYAML("gdb", "1.0"));
  commitRepo("one");
  ASSERT_TRUE(add(opts, {.Name = "cs101", .Location = repo}));
  Options offline = opts;
  offline.Offline = true;
  // Offline, with the repository not cached, the update call fails as a whole rather than per
  // source, and so does adding.
  auto got = update(offline, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cs101: offline mode: " + repo + " is not in the cache");
  auto more = add(offline, {.Name = "more", .Location = repo});
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "more: offline mode: " + repo + " is not in the cache");
  EXPECT_EQ(storedVersion("gdb"), "1.0");
}

TEST_F(SourcesTest, StaleSourcesAreNamed) {
  std::vector<Source> all = {{.Name = "fresh", .Updated = "2026-03-01T12:00:00Z"},
                             {.Name = "old", .Updated = "2026-02-15T12:00:00Z"},
                             {.Name = "edge", .Updated = "2026-02-24T12:00:00Z"}};
  std::time_t at = *parseTime("2026-03-03T12:00:00Z");
  // The sources were last updated two, sixteen and seven days before the given time. Only the
  // sixteen-day-old one is named, so seven days is not yet stale.
  EXPECT_EQ(staleLines(all, at), std::vector<std::string>{"old was last updated 16 days ago: run jev catalog update"});
}

TEST_F(SourcesTest, SourcesFileRoundTrips) {
  // The URL holds quotes, a newline and ": ", all of which must survive writing and reading back.
  // Fields left unset take their defaults.
  std::vector<Source> all = {{.Name = "a",
                              .Kind = "git",
                              .URL = "/path with \"quotes\"\n: yes",
                              .Pin = "abc",
                              .Updated = "2026-03-01T12:00:00Z",
                              .Tools = 3},
                             {.Name = "b", .Kind = "archive", .Fingerprint = "F00", .Profiles = 2}};
  ASSERT_TRUE(writeSources(opts.DataRoot, all));
  auto back = readSources(opts.DataRoot);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].URL, all[0].URL);
  EXPECT_EQ((*back)[0].Tools, 3);
  EXPECT_EQ((*back)[1].Fingerprint, "F00");
  EXPECT_EQ((*back)[1].Profiles, 2);
}

}  // namespace
}  // namespace jev::sources
