/*
 * Exercises the metadata Store, which keeps installed tool records in one JSON file beside a
 * ".lock" file, through Ensure, Load, List, Find, IsInstalled, Upsert, Remove and Hold. Each
 * StoreTest gets a fresh temporary directory in which root/metadata does not exist yet, so the
 * first operation must create it. The tests pin the exact bytes written, how blank or malformed
 * files are reported and left untouched, and how records are trimmed, deduplicated and ordered.
 * Other tests show that reads need no write access and that threads, forked processes and Hold
 * lose no update.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "metadata/store.h"
#include "support.h"
#include "util/json.h"
#include "util/text.h"

namespace jev::metadata {
namespace {

using test::readFileOrEmpty;
using test::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The directories on this path do not exist until a Store operation creates them.
  std::string path = dir.sub("root/metadata/installed.json");
  // Declared after path, so member initialisation order builds the store with the path already
  // set; moving it above path would hand it an empty string.
  Store store{path};

  // Sets only the two fields Upsert requires, leaving every optional member at its default.
  static InstalledTool rec(std::string id, std::string version) {
    return InstalledTool{.ToolID = std::move(id), .Version = std::move(version)};
  }
  // Reduces List to (id, version) pairs in the order returned, so tests compare identity and order
  // without the other fields; a failed List records a failure and yields an empty vector.
  std::vector<std::pair<std::string, std::string>> identities() {
    std::vector<std::pair<std::string, std::string>> out;
    auto list = store.List();
    EXPECT_TRUE(list);
    for (const InstalledTool& r : list.value_or(std::vector<InstalledTool>{})) out.emplace_back(r.ToolID, r.Version);
    return out;
  }
};

// Load on a missing file writes the empty-state text to disk rather than only returning an empty
// state.
TEST_F(StoreTest, LoadCreatesAnEmptyStore) {
  auto state = store.Load();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_TRUE(state->Installed.empty());
  EXPECT_EQ(readFileOrEmpty(path), "{\n  \"installed\": []\n}\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.sub("root/metadata"))) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  // Exactly two names must remain, so the write leaves no temporary file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"installed.json", "installed.json.lock"})) << "no temporary file left";
}

// The state file is written without a JSON tree; its bytes must stay those
// of the records' JSON form, whatever the fields hold.
TEST(StateFileTest, EncodingMatchesTheJSONForm) {
  // Each optional member (symlinks, sha256, verified, method) appears alone and in combination,
  // alongside strings holding quotes, backslashes, control characters and invalid UTF-8.
  std::vector<InstalledTool> records = {
      {},
      {.ToolID = "a", .Version = "1", .SHA256 = "x"},
      {.ToolID = "b", .Version = "2", .Verified = true},
      {.ToolID = "c", .Method = "pip"},
      {.ToolID = "d", .SHA256 = "s", .Method = "apt"},
      {.ToolID = "e", .SHA256 = "s", .Verified = true},
      {.ToolID = "q\"\\\b\f\n\r\t\x01\x1f\x7f/<>&", .ToolName = "\xE2\x80\xA8\xE2\x80\xA9 \xC3\xBC \xF0\x9F\x98\x80"},
      {.ToolID = "bad \xff\xfe utf-8 \xE2\x80", .Symlinks = {"/bin/x", "\xc3", ""}},
      {.ToolID = "f",
       .ToolName = "F",
       .Version = "3",
       .Platform = "linux-arm64",
       .InstallDir = "/r",
       .Symlinks = {"/r/bin/f", "/r/bin/g"},
       .InstalledAt = "t",
       .SHA256 = "h",
       .Verified = true,
       .Method = "http"},
  };
  // Every prefix from zero to all nine records is checked, which covers the empty-list form and
  // each separator between records; n is printed so a failure names the prefix.
  for (size_t n = 0; n <= records.size(); ++n) {
    std::vector<InstalledTool> some(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(encodeState(some), util::json::marshalIndent(toJson(State{some})) + "\n") << n;
  }
  for (const InstalledTool& r : records) {
    // Only the round trip is limited to valid UTF-8 ids and names; the byte comparison above still
    // covers the invalid ones.
    if (!util::isValidUTF8(r.ToolID) || !util::isValidUTF8(r.ToolName)) continue;
    auto back = decodeState(encodeState({r}));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->at(0), r);
  }
}

// Ensure writes the empty state only when the file is missing; on the second call, even text that
// is not JSON is left unparsed and unchanged.
TEST_F(StoreTest, EnsureKeepsAnExistingFileAsItIs) {
  ASSERT_TRUE(store.Ensure());
  EXPECT_EQ(readFileOrEmpty(path), "{\n  \"installed\": []\n}\n");
  dir.write("root/metadata/installed.json", "not checked here");
  ASSERT_TRUE(store.Ensure());
  EXPECT_EQ(readFileOrEmpty(path), "not checked here");
}

// A writer killed mid-rewrite leaves its temporary file; the next start
// removes those a minute old that no live writer holds.
TEST_F(StoreTest, OpeningRemovesTemporaryFilesOfKilledWriters) {
  // Run first so the metadata directory exists before the aged files are planted in it.
  ASSERT_TRUE(store.Ensure());
  // Writes a file, then sets its access and modification times secondsAgo into the past; when[1]
  // copies when[0] so the two times agree.
  auto aged = [&](const std::string& name, std::time_t secondsAgo) {
    std::string p = dir.write("root/metadata/" + name, "{");
    timespec when[2] = {{.tv_sec = std::time(nullptr) - secondsAgo, .tv_nsec = 0}, {}};
    when[1] = when[0];
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), when, 0), 0);
    return p;
  };
  // At 120 s and 1800 s these are past the one-minute threshold, so they go; 5 s is too young.
  std::string killed = aged("installed.json.tmp-a1b2c3", 120);
  std::string killedLongAgo = aged("installed.json.tmp-d4e5f6", 1800);
  std::string recent = aged("installed.json.tmp-g7h8i9", 5);
  // Old enough to go, but its suffix does not have the form of the others, so it is kept.
  std::string notTemporary = aged("installed.json.tmp-notes", 1800);
  ASSERT_TRUE(store.Ensure());
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_FALSE(std::filesystem::exists(killedLongAgo));
  EXPECT_TRUE(std::filesystem::exists(recent)) << "a writer may still be at it";
  EXPECT_TRUE(std::filesystem::exists(notTemporary));
  // The cleanup leaves the state file itself as it was.
  EXPECT_EQ(readFileOrEmpty(path), "{\n  \"installed\": []\n}\n");
}

// Empty and whitespace-only files load as empty stores and are not rewritten, unlike a missing
// file, which Load creates.
TEST_F(StoreTest, BlankFilesAreEmptyStoresAndStayUntouched) {
  for (const char* content : {"", "  \n\t\n"}) {
    dir.write("root/metadata/installed.json", content);
    auto state = store.Load();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->Installed.empty());
    EXPECT_EQ(readFileOrEmpty(path), content);
  }
  // A null installed value and an unknown top-level key also load as an empty store.
  dir.write("root/metadata/installed.json", R"({"installed": null, "other": 1})");
  EXPECT_TRUE(store.Load()->Installed.empty());
  // Record keys outside a record are just unknown keys (found by fuzzing).
  dir.write("root/metadata/installed.json", R"({"verified": true, "tool_id": "x", "symlinks": ["/a"]})");
  // Record keys at the top level are not read as a record, so the list stays empty and no error is
  // raised.
  auto stray = store.Load();
  ASSERT_TRUE(stray) << stray.error().message();
  EXPECT_TRUE(stray->Installed.empty());
}

TEST_F(StoreTest, ExactLayoutWithOmissionsAndEscapes) {
  ASSERT_TRUE(store.Upsert(InstalledTool{.ToolID = "b",
                                         .ToolName = "B <&> tool",
                                         .Version = "1.0",
                                         .Platform = "linux-amd64",
                                         .InstallDir = "/r/tools/b/1.0",
                                         .Symlinks = {"/r/bin/b"},
                                         .InstalledAt = "2026-01-02T03:04:05Z",
                                         .SHA256 = "abc",
                                         .Verified = true,
                                         .Method = "http"}));
  ASSERT_TRUE(store.Upsert(rec("a", "10.0")));
  ASSERT_TRUE(store.Upsert(rec("a", "2.0")));
  EXPECT_EQ(readFileOrEmpty(path), R"({
  "installed": [
    {
      "tool_id": "a",
      "tool_name": "",
      "version": "10.0",
      "platform": "",
      "install_dir": "",
      "installed_at": ""
    },
    {
      "tool_id": "a",
      "tool_name": "",
      "version": "2.0",
      "platform": "",
      "install_dir": "",
      "installed_at": ""
    },
    {
      "tool_id": "b",
      "tool_name": "B \u003c\u0026\u003e tool",
      "version": "1.0",
      "platform": "linux-amd64",
      "install_dir": "/r/tools/b/1.0",
      "symlinks": [
        "/r/bin/b"
      ],
      "installed_at": "2026-01-02T03:04:05Z",
      "sha256": "abc",
      "verified": true,
      "method": "http"
    }
  ]
}
)");
  // Find returns an expected holding an optional: the outer level reports load errors, the inner
  // one whether a record matched.
  auto found = store.Find("b", "1.0");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->ToolName, "B <&> tool");
  EXPECT_TRUE((*found)->Verified);
}

// Upsert trims surrounding whitespace from id, name, version, platform and install dir, but keeps
// InstalledAt exactly as given.
TEST_F(StoreTest, UpsertTrimsAndReplacesInPlace) {
  ASSERT_TRUE(store.Upsert(InstalledTool{.ToolID = "  nmap ",
                                         .ToolName = " Nmap ",
                                         .Version = "\t7.94 ",
                                         .Platform = " p ",
                                         .InstallDir = " /d ",
                                         .InstalledAt = " t "}));
  auto found = store.Find("nmap", "7.94");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->ToolName, "Nmap");
  EXPECT_EQ((*found)->Platform, "p");
  EXPECT_EQ((*found)->InstallDir, "/d");
  EXPECT_EQ((*found)->InstalledAt, " t ") << "the time is not trimmed";
  // The query is trimmed as well, so padded arguments still match.
  EXPECT_TRUE(*store.IsInstalled(" nmap", "7.94  "));
  // A version must match in full; "7.9" does not match the stored "7.94".
  EXPECT_FALSE(*store.IsInstalled("nmap", "7.9"));

  // A second Upsert with the same trimmed identity replaces the record in place, so the count
  // stays at one.
  ASSERT_TRUE(store.Upsert(InstalledTool{.ToolID = "nmap", .ToolName = "New", .Version = "7.94"}));
  auto all = store.List();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().ToolName, "New");
}

// "   " trims to empty, so all three inputs lack an id or a version; they are refused before any
// write, and the file stays byte-identical.
TEST_F(StoreTest, UpsertWithoutIdOrVersionChangesNothing) {
  ASSERT_TRUE(store.Upsert(rec("a", "1")));
  std::string before = readFileOrEmpty(path);
  for (auto bad : {rec("   ", "1"), rec("a", ""), rec("", "")}) {
    auto st = store.Upsert(bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "metadata: upsert requires tool_id and version");
  }
  EXPECT_EQ(readFileOrEmpty(path), before);
}

TEST_F(StoreTest, SymlinksAreTrimmedDedupedAndSorted) {
  // Entries are trimmed, blanks are dropped, duplicates are removed and the rest are sorted: {"
  // /b","/a","","/a"} becomes {"/a","/b"}.
  EXPECT_EQ(dedupeStrings({" /b", "/a", "", "/a"}), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(dedupeStrings({}).empty());
  InstalledTool r = rec("a", "1");
  r.Symlinks = {" /b", "/a", "", "/a"};
  ASSERT_TRUE(store.Upsert(r));
  EXPECT_EQ(store.List()->front().Symlinks, (std::vector<std::string>{"/a", "/b"}));
  // All-blank symlinks reduce to an empty list, which is then left out of the file entirely.
  r.Symlinks = {" ", ""};
  ASSERT_TRUE(store.Upsert(r));
  EXPECT_EQ(readFileOrEmpty(path).find("symlinks"), std::string::npos);
}

// A hand-written file may hold a duplicate identity and an untrimmed id, since loading does not
// normalise stored records.
TEST_F(StoreTest, HandWrittenDuplicatesAndBlanks) {
  dir.write("root/metadata/installed.json", R"({"installed": [
    {"tool_id": "z", "version": "1", "tool_name": "first"},
    {"tool_id": "z", "version": "1", "tool_name": "second"},
    {"tool_id": " y ", "version": "1", "unknown": [1, 2]}
  ]})");
  auto found = store.Find("z", "1");
  ASSERT_TRUE(found && found->has_value());
  // With duplicates present, Find returns the first in file order.
  EXPECT_EQ((*found)->ToolName, "first");
  EXPECT_FALSE(*store.IsInstalled(" y ", "1")) << "only the query is trimmed";
  ASSERT_TRUE(store.Remove("z", "1"));
  // Remove drops both z records, not just the first.
  EXPECT_EQ(identities(), (std::vector<std::pair<std::string, std::string>>{{" y ", "1"}}));
  ASSERT_TRUE(store.Remove("absent", "9")) << "removing nothing is no error";
  // The rewrite keeps the stored id " y " with its spaces.
  EXPECT_TRUE(readFileOrEmpty(path).starts_with("{\n  \"installed\": [\n    {\n      \"tool_id\": \" y \""));
}

// Written out of order on purpose; after a Remove that matches nothing, List yields id order, then
// version as text: a/10.0, a/2.0, b/1.0.
TEST_F(StoreTest, RemoveRewritesInSortedOrder) {
  dir.write("root/metadata/installed.json",
            R"({"installed":[{"tool_id":"b","version":"1.0"},{"tool_id":"a","version":"2.0"},)"
            R"({"tool_id":"a","version":"10.0"}]})");
  ASSERT_TRUE(store.Remove("nothing", "0"));
  EXPECT_EQ(identities(),
            (std::vector<std::pair<std::string, std::string>>{{"a", "10.0"}, {"a", "2.0"}, {"b", "1.0"}}));
}

// A null cause marks a syntax error whose exact wording is not pinned; the other causes give the
// JSON path to the bad value. Trailing text after a document counts as a syntax error even when
// the first value also has a type error.
TEST_F(StoreTest, MalformedFilesAreReportedAndLeftAlone) {
  struct Case {
    const char* content;
    const char* cause;
  } cases[] = {
      {"{\"installed\": [", nullptr},
      {"[]", "json: expected an object, found an array"},
      {"{\"installed\": {}}", "json: installed: expected an array, found an object"},
      {"{\"installed\": [{\"tool_id\": 5}]}", "json: installed[0].tool_id: expected a string, found a number"},
      {"{\"installed\": [{}, {\"verified\": \"yes\"}]}",
       "json: installed[1].verified: expected a boolean, found a string"},
      {"{\"installed\": [7]}", "json: installed[0]: expected an object, found a number"},
      {"{\"installed\": [{\"symlinks\": [\"/a\", [1]]}]}",
       "json: installed[0].symlinks[1]: expected a string, found an array"},
      {"{\"installed\": [{\"tool_id\": 5}]} x", nullptr},  // the syntax error wins
      {"{\"installed\": []}{}", nullptr},
  };
  for (const Case& c : cases) {
    dir.write("root/metadata/installed.json", c.content);
    auto loaded = store.Load();
    ASSERT_FALSE(loaded) << c.content;
    std::string prefix = "metadata: parse " + path + ": ";
    EXPECT_TRUE(loaded.error().message().starts_with(prefix)) << loaded.error().message();
    if (c.cause != nullptr) {
      EXPECT_EQ(loaded.error().message(), prefix + c.cause);
    } else {
      EXPECT_NE(loaded.error().message().find("syntax error"), std::string::npos) << loaded.error().message();
    }
    // Upsert and Remove report the same load error under their own prefixes and do not overwrite
    // the malformed file.
    auto up = store.Upsert(rec("a", "1"));
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message(), "metadata: upsert: load state: " + loaded.error().message());
    auto rm = store.Remove("a", "1");
    ASSERT_FALSE(rm);
    EXPECT_EQ(rm.error().message(), "metadata: remove: load state: " + loaded.error().message());
    EXPECT_EQ(readFileOrEmpty(path), c.content);
  }
}

TEST_F(StoreTest, UnreadableAndUnwritablePlaces) {
  // A regular file where the metadata directory should be makes Ensure's mkdir fail; only the
  // prefix is compared because system error text follows it.
  dir.write("root/metadata", "a file where the directory should be");
  auto st = store.Ensure();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("metadata: ensure directory: mkdir " + dir.sub("root/metadata")));

  TempDir other;
  // A directory at the state file's path makes the read fail with "is a directory".
  other.mkdir("metadata/installed.json");
  Store onDir(other.sub("metadata/installed.json"));
  auto loaded = onDir.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "metadata: read " + onDir.Path() + ": read " + onDir.Path() + ": is a directory");
}

// Runs `body` in a child process and returns its exit status (-1 on a
// signal). The child runs no test assertions of its own: `body` returns the
// status to report.
int inChild(const std::function<int()>& body) {
  // The child leaves through _exit, so no atexit handlers or stdio flushes from the copied test
  // process run twice.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  // A failed fork, a failed wait or death by a signal all return -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a reader can do with the store at `path`: 0 when Ensure, Load, List,
// Find and IsInstalled all work and see the one record, else a step number.
int readEverything(const std::string& path) {
  // Each step fails with its own code from 10 to 16, so the parent's expectation shows which step
  // broke.
  Store s(path);
  if (!s.Ensure()) return 10;
  auto state = s.Load();
  if (!state || state->Installed.size() != 1) return 11;
  if (auto list = s.List(); !list || list->size() != 1) return 12;
  if (auto found = s.Find("nmap", "7.94"); !found || !found->has_value()) return 13;
  if (auto is = s.IsInstalled("nmap", "7.94"); !is || !*is) return 14;
  // A successful write counts as a failure here, because callers run this where the data root is
  // read-only or the lock belongs to another user.
  if (s.Upsert(InstalledTool{.ToolID = "other", .Version = "1"})) return 15;  // a write must still fail
  if (s.Hold()) return 16;                                                    // so must a hold
  return 0;
}

// Reads need no write access: a data root on a read-only mount still lists
// its records, with or without a lock file there.
TEST_F(StoreTest, ReadsWorkOnAReadOnlyDataRoot) {
  // Writes the record and creates the lock file before any pass starts.
  ASSERT_TRUE(store.Upsert(rec("nmap", "7.94")));
  for (bool withLockFile : {true, false}) {
    // The second pass deletes the lock file, so reads must work even where no lock file can be
    // created.
    if (!withLockFile) std::filesystem::remove(path + ".lock");
    ASSERT_EQ(std::filesystem::exists(path + ".lock"), withLockFile);
    int rc = inChild([&] {
      // A private mount namespace where the data root is mounted read-only.
      if (::unshare(CLONE_NEWNS) != 0) return 77;
      // Marks all mounts private so the read-only remount below stays inside the child's
      // namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      std::string root = dir.sub("root");
      // Binds root onto itself, then remounts that bind read-only; a plain remount of an existing
      // mount would affect more than this directory.
      if (::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
      if (::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
      // 78 separates a setup that did not make root read-only from a failure inside the store.
      if (::access(root.c_str(), W_OK) == 0 || errno != EROFS) return 78;
      return readEverything(path);
    });
    if (rc == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0) << "with lock file: " << withLockFile;
  }
}

// A lock file left by another user (a run under sudo) that this user may
// only read: readers take a shared lock through it; one they cannot even
// open is no reason to fail a read either.
TEST_F(StoreTest, ReadsWorkWithAnotherUsersLockFile) {
  // Root is needed both to change file modes and to switch to uid and gid 65534.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  ASSERT_TRUE(store.Upsert(rec("nmap", "7.94")));
  // 0644 lets the other user open the lock file for reading; 0600 stops it from opening the file
  // at all.
  for (mode_t lockMode : {0644, 0600}) {
    ASSERT_EQ(::chmod((path + ".lock").c_str(), lockMode), 0);
    int rc = inChild([&] {
      // The test's directories become reachable, not writable, for the
      // unprivileged user; the files stay root's.
      std::string testRoot = std::filesystem::path(std::getenv("TMPDIR")).parent_path();
      for (std::filesystem::path d = dir.sub("root/metadata"); d.string().starts_with(testRoot); d = d.parent_path()) {
        ::chmod(d.c_str(), 0755);
      }
      // The group is changed first, because after setuid drops root the process can no longer call
      // setgid.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 77;
      return readEverything(path);
    });
    if (rc == 77) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(rc, 0) << "lock file mode " << std::oct << lockMode;
  }
}

// Appending to an entry of the returned list must not change what a later List returns.
TEST_F(StoreTest, RecordsAreCopies) {
  ASSERT_TRUE(store.Upsert(InstalledTool{.ToolID = "a", .Version = "1", .Symlinks = {"/x"}}));
  auto list = store.List();
  (*list)[0].Symlinks.push_back("/changed");
  EXPECT_EQ(store.List()->front().Symlinks, (std::vector<std::string>{"/x"}));
}

// Four threads each add 15 distinct versions, 4 × 15 = 60; a lost read-modify-write would leave
// fewer records.
TEST_F(StoreTest, ConcurrentThreadsLoseNoUpdate) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 15; ++i) EXPECT_TRUE(store.Upsert(rec("t" + std::to_string(t), std::to_string(i))));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.List()->size(), 60u);
}

TEST_F(StoreTest, ConcurrentProcessesLoseNoUpdate) {
  // Creates the file and directory before any child starts.
  ASSERT_TRUE(store.Ensure());
  constexpr int kProcesses = 4;
  constexpr int kEach = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own Store, so only the lock file coordinates the four processes; 4 ×
      // 20 = 80 records are expected.
      Store own(path);
      int failures = 0;
      for (int i = 0; i < kEach; ++i) failures += own.Upsert(rec("p" + std::to_string(p), std::to_string(i))) ? 0 : 1;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(store.List()->size(), static_cast<size_t>(kProcesses * kEach));
}

// A FIFO in the state file's place (or the lock file's) must not hang a
// read: the state file is refused as not a regular file, a lock file is
// still only locked. The child's alarm ends a hang.
TEST_F(StoreTest, AFifoInPlaceOfTheFilesHangsNothing) {
  // Gives the lock-file pass one record that its load must still find.
  ASSERT_TRUE(store.Upsert(rec("nmap", "7.94")));
  std::string state = test::readFileOrEmpty(path);
  for (const std::string& fifo : {path, path + ".lock"}) {
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int rc = inChild([&] {
      ::alarm(20);
      auto loaded = Store(path).Load();
      if (fifo == path) {
        std::string want = "metadata: read " + path + ": read " + path + ": not a regular file";
        return !loaded && loaded.error().message() == want ? 0 : 1;
      }
      return loaded && loaded->Installed.size() == 1 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0) << fifo << " (-1: the load hung)";
    std::filesystem::remove(fifo);
    // Only the state file's content is restored after its FIFO pass; the removed lock FIFO is not
    // recreated here.
    if (fifo == path) dir.write("root/metadata/installed.json", state);
  }
}

// A holder runs the store's operations under its one lock; every other
// store on the file waits for it to let go.
TEST_F(StoreTest, AHoldKeepsOtherWritersOut) {
  // Set by the other thread only after its Upsert returns, so it shows whether that writer got
  // past the lock.
  std::atomic<bool> written{false};
  std::thread other;
  {
    auto held = store.Hold();
    ASSERT_TRUE(held) << held.error().message();
    // Hold can be taken twice on the same thread; both handles are released when the block ends.
    auto again = store.Hold();  // the same thread may hold it twice
    ASSERT_TRUE(again);
    // A separate Store on the same path has to wait on the file lock the holder keeps.
    other = std::thread([&] {
      EXPECT_TRUE(Store(path).Upsert(rec("b", "1")));
      written = true;
    });
    // The holding store's own Upsert and Remove run under its hold without blocking on it.
    ASSERT_TRUE(store.Upsert(rec("a", "1")));
    ASSERT_TRUE(store.Remove("none", "1"));
    // 200 ms gives the other writer time to finish, had it not been blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(written) << "another writer waits while the store is held";
    EXPECT_EQ(identities(), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
  }
  other.join();
  // Both holds ended with the block above, so the waiting writer's record is now present.
  EXPECT_EQ(identities(), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "1"}}));
}

}  // namespace
}  // namespace jev::metadata
