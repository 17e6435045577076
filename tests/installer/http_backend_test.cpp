// The http backend against a loopback server started by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adapter/adapter.h"
#include "archives.h"
#include "installer/download_cache.h"
#include "installer/http_backend.h"
#include "lock_holder.h"
#include "support.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::installer {
namespace {

namespace fs = std::filesystem;
using test::readFileOrEmpty;

// Shared setup for the http backend cases. Each test gets a fresh temp directory, with a served
// folder and an install root under it, a loopback server for that folder, and a backend that
// checks no hashes. Members are initialized in declaration order, so t comes first and serve,
// server and root can be built from it.
class HTTPBackendTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve};
  // Collects every line the backend logs; logged() searches these.
  std::shared_ptr<test::LinesLogger> log = std::make_shared<test::LinesLogger>();
  // Many cases here serve archives without a hash: verify-checksums off.
  HTTPBackend backend{log, {.RequireVerification = false}};
  // Each pause the backend asks for between attempts, filled by the sleeper set in SetUp. Retry
  // timing can be checked without any real waiting.
  std::vector<std::chrono::nanoseconds> pauses;
  std::string root = t.sub("root");
  Tool tool{.ID = "binwalk", .Name = "Binwalk"};
  ToolVersion version{.Version = "2.3.4"};

  void SetUp() override {
    // Swapping in this sleeper makes retries instant. It keeps each duration, so a later case can
    // compare them with 1s, 2s and 4s.
    backend.setSleeper([this](std::chrono::nanoseconds d) { pauses.push_back(d); });
  }
  // An http method for linux-amd64 that points at a path on the loopback server. An empty sha
  // means the catalog gives no hash.
  InstallMethod method(const std::string& path, const std::string& sha) {
    return InstallMethod{.Type = "http", .Platforms = {"linux-amd64"}, .URL = server.url(path), .SHA256 = sha};
  }
  // The default cache path under root is cache/<tool id>/<version>/<archive name>. For bw.tar.gz
  // that is root/cache/binwalk/2.3.4/bw.tar.gz.
  std::string cached(const std::string& name) { return root + "/cache/binwalk/2.3.4/" + name; }
  // True only if some log line equals the given line exactly; a line that merely contains it does
  // not count.
  bool logged(const std::string& line) {
    auto lines = log->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Counts requests whose path equals the given path exactly, so another file's requests are not
  // counted.
  size_t requestsFor(const std::string& path) {
    auto all = server.requests();
    return static_cast<size_t>(std::count(all.begin(), all.end(), path));
  }
};

TEST_F(HTTPBackendTest, DownloadsVerifiesAndThenReusesTheCache) {
  std::string data = "archive bytes";
  std::ofstream(serve + "/bw.tar.gz") << data;
  InstallMethod m = method("/files/bw.tar.gz", (*util::sha256Hex(data)));
  m.BinaryName = "bw";
  m.DataDirs = {"/data/dir"};
  // The first preparation downloads, verifies and records the archive. The expectations below pin
  // down each Bundle field that comes from the method and the tool.
  auto got = backend.PrepareBundle(tool, version, m, root);
  ASSERT_TRUE(got) << got.error().message();
  const adapter::Bundle& b = got->Bundle;
  EXPECT_EQ(b.ArchivePath, cached("bw.tar.gz"));
  EXPECT_EQ(readFileOrEmpty(b.ArchivePath), data);
  EXPECT_EQ(b.Binaries, (std::vector<std::string>{"bw"}));
  EXPECT_TRUE(b.Verified);
  EXPECT_EQ(b.Method, "http");
  EXPECT_EQ(b.ToolName, "Binwalk");
  EXPECT_EQ(b.DataDirs, m.DataDirs);
  ASSERT_TRUE(got->Cleanup) << "the archive is held until the install is done with it";
  // The download is recorded in the cache's .jev-downloads list as id/version/name. Pruning
  // removes only what this list names.
  EXPECT_EQ(readFileOrEmpty(root + "/cache/.jev-downloads"), "binwalk/2.3.4/bw.tar.gz\n");
  EXPECT_TRUE(logged("http: downloading " + m.URL));
  EXPECT_TRUE(logged("http: SHA-256 verified for bw.tar.gz"));

  // The same method again: the cached copy's hash still matches, so it is used and the server sees
  // no second request.
  auto again = backend.PrepareBundle(tool, version, m, root);
  ASSERT_TRUE(again);
  EXPECT_TRUE(logged("http: using cached " + cached("bw.tar.gz")));
  EXPECT_EQ(requestsFor("/files/bw.tar.gz"), 1u) << "the cache spared the network";
  std::vector<std::string> left;
  // Only the finished archive is in the version folder, so the temporary file the download wrote
  // into is gone.
  for (const auto& e : fs::directory_iterator(root + "/cache/binwalk/2.3.4")) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"bw.tar.gz"})) << "no temporary file is left";
}

// Another install's pruning leaves an archive alone from the moment it is
// prepared until the install that uses it cleans up.
TEST_F(HTTPBackendTest, APreparedArchiveIsNotPrunedUntilItsCleanup) {
  std::string data = "archive bytes";
  std::ofstream(serve + "/bw.tar.gz") << data;
  InstallMethod m = method("/files/bw.tar.gz", (*util::sha256Hex(data)));
  // The first round downloads and the second reuses the cached copy. In both rounds the prepared
  // archive must survive pruning until Cleanup runs. Only the second round prunes after Cleanup,
  // so the first round's copy stays for the second to reuse.
  for (bool reused : {false, true}) {
    auto got = backend.PrepareBundle(tool, version, m, root);
    ASSERT_TRUE(got) << got.error().message();
    test::LinesLogger quiet;
    // A limit of one byte puts every recorded archive over it. An empty result therefore shows
    // that only the hold taken by PrepareBundle kept the archive.
    EXPECT_TRUE(pruneDownloadCache(root + "/cache", {.LimitBytes = 1}, quiet).empty()) << reused;
    got->Cleanup();
    if (reused) {
      EXPECT_EQ(pruneDownloadCache(root + "/cache", {.LimitBytes = 1}, quiet),
                std::vector<std::string>{cached("bw.tar.gz")});
    }
  }
}

TEST_F(HTTPBackendTest, NoHashMeansADownloadEveryTimeAndAnUnverifiedBundle) {
  std::ofstream(serve + "/a.zip") << "zip";
  // An empty hash and a hash of 64 zeros count alike as no hash (see isPlaceholderHash below).
  // Each gives an unverified bundle.
  for (const std::string& hash : {std::string(), std::string(64, '0')}) {
    auto got = backend.PrepareBundle(tool, version, method("/files/a.zip", hash), root);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->Bundle.Verified);
  }
  // Two requests: an archive with no hash to check is never taken from the cache.
  EXPECT_EQ(requestsFor("/files/a.zip"), 2u);
  EXPECT_TRUE(logged("http: WARNING \xE2\x80\x94 no SHA-256 hash configured, skipping verification"));
}

// verify-checksums on refuses a method with nothing to check its download
// by before anything is fetched; off, it installs with a warning. A hash
// that does not match fails either way.
TEST_F(HTTPBackendTest, VerifyChecksumsRefusesUnverifiableDownloadsBeforeFetching) {
  std::ofstream(serve + "/a.zip") << "zip";
  // Built with only the logger: default options, under which, by the comment above, unverifiable
  // methods are refused.
  HTTPBackend strict(log);
  for (const std::string& hash : {std::string(), std::string(64, '0')}) {
    auto got = strict.PrepareBundle(tool, version, method("/files/a.zip", hash), root);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "no SHA-256 in the catalog for " + server.url("/files/a.zip") +
                                         ": set verify-checksums to false to install unverified downloads");
  }
  // The refusal comes before any request and before the tool's cache folder is made.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(root + "/cache/binwalk"));
  InstallMethod signedOnly = method("/files/a.zip", "");
  // Neither the key nor the signature exists in the served folder, so this still fails, but not
  // for want of a hash.
  signedOnly.PGPKeyURL = server.url("/files/key.asc");
  signedOnly.PGPSigURL = server.url("/files/a.sig");
  auto sigChecked = strict.PrepareBundle(tool, version, signedOnly, root);
  ASSERT_FALSE(sigChecked);
  EXPECT_EQ(sigChecked.error().message().find("no SHA-256"), std::string::npos) << "a signature is a means to verify";

  auto lax = backend.PrepareBundle(tool, version, method("/files/a.zip", ""), root);
  ASSERT_TRUE(lax) << lax.error().message();
  EXPECT_FALSE(lax->Bundle.Verified);
  EXPECT_TRUE(logged("http: WARNING \xE2\x80\x94 no SHA-256 hash configured, skipping verification"));
  // A hash that does not match fails whether verification is required or not.
  for (HTTPBackend* b : {&strict, &backend}) {
    auto wrong = b->PrepareBundle(tool, version, method("/files/a.zip", *util::sha256Hex("other")), root);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("SHA-256 mismatch"), std::string::npos) << wrong.error().message();
  }
}

// Offline, not one request is made: a valid cached archive is used (its
// hash still checked), anything else fails naming the address.
TEST_F(HTTPBackendTest, OfflineUsesOnlyAValidCachedArchive) {
  std::string data = "archive bytes";
  std::ofstream(serve + "/bw.tar.gz") << data;
  InstallMethod m = method("/files/bw.tar.gz", *util::sha256Hex(data));
  // An offline backend beside the normal one, sharing the same log and root.
  HTTPBackend offline(log, {.Offline = true});
  std::string notCached = "offline mode: " + server.url("/files/bw.tar.gz") + " is not in the cache";
  auto missing = offline.PrepareBundle(tool, version, m, root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), notCached);
  EXPECT_TRUE(server.requests().empty());

  // The online backend fills the cache with exactly one request, which the offline one can then
  // use.
  ASSERT_TRUE(backend.PrepareBundle(tool, version, m, root));
  ASSERT_EQ(server.requests().size(), 1u);
  auto hit = offline.PrepareBundle(tool, version, m, root);
  ASSERT_TRUE(hit) << hit.error().message();
  EXPECT_EQ(hit->Bundle.ArchivePath, cached("bw.tar.gz"));
  EXPECT_TRUE(hit->Bundle.Verified);

  // Overwriting the cached copy makes its hash differ. Offline, that counts as not cached: same
  // message, still no request.
  std::ofstream(cached("bw.tar.gz")) << "tampered";
  auto tampered = offline.PrepareBundle(tool, version, m, root);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(), notCached);
  EXPECT_EQ(server.requests().size(), 1u) << "offline: no request at all";
}

// The cache-path and timeout settings reach the download.
TEST_F(HTTPBackendTest, TheCacheDirectoryAndTimeOutAreThePolicys) {
  std::string data = "archive bytes";
  std::ofstream(serve + "/bw.tar.gz") << data;
  std::string elsewhere = t.sub("elsewhere");
  // CacheDir replaces root/cache entirely: the archive lands under elsewhere/<id>/<version>, and
  // root/cache is never made.
  HTTPBackend moved(log, {.CacheDir = elsewhere});
  auto got = moved.PrepareBundle(tool, version, method("/files/bw.tar.gz", *util::sha256Hex(data)), root);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Bundle.ArchivePath, elsewhere + "/binwalk/2.3.4/bw.tar.gz");
  EXPECT_FALSE(fs::exists(root + "/cache"));

  // A half-second timeout with hashes unchecked, so the failure can only come from the stall. Its
  // sleeper skips the pauses between attempts.
  HTTPBackend quick(log, {.Timeout = std::chrono::milliseconds(500), .RequireVerification = false});
  quick.setSleeper([](std::chrono::nanoseconds) {});
  auto start = std::chrono::steady_clock::now();
  auto stalled = quick.PrepareBundle(tool, version, method("/stall/10", ""), root);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stalled);
  // Each of the four attempts is cut off by the timeout. The loose 60-second bound only shows that
  // no attempt waited for the stall to end.
  EXPECT_EQ(requestsFor("/stall/10"), 4u);
  EXPECT_LT(took, std::chrono::seconds(60)) << "four attempts of half a second each";
}

// Releases as projects ship them, downloaded over HTTP, checked against
// their SHA-256 and installed: the link in bin runs the tool whatever the
// layout. A name that says no format, with no format given, is refused.
TEST_F(HTTPBackendTest, ReleaseArchivesInstallEndToEnd) {
  test::EnvGuard home{"HOME", t.mkdir("home")};
  adapter::LinuxAdapter host{root, "linux-amd64"};
  const std::string script = "#!/bin/sh\necho esbuild runs\n";
  struct Case {
    // The cases cover a tgz with an explicit BinPath, a tar.xz whose binary sits in a single top
    // folder, a raw file with no extension, and a lone .zst-compressed file. link is the symlink
    // target relative to tools/binwalk/<version>.
    std::string served, format, binPath, link;  // link: the target below the installation
  } cases[] = {
      {"esbuild-linux-x64-0.19.5.tgz", "", "package/bin/esbuild", "package/bin/esbuild"},
      {"esbuild-1.2.3-linux-x64.tar.xz", "", "", "esbuild-1.2.3-linux-x64/esbuild"},
      {"esbuild-linux-amd64", "raw", "", "bin/esbuild"},
      {"esbuild.zst", "", "", "bin/esbuild"},
  };
  // n gives each case its own version, 1 to 4. Every install then gets its own tools and cache
  // folders, and bin/esbuild is relinked each time.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    std::string served = serve + "/" + c.served;
    if (c.format == "raw") {
      std::ofstream(served) << script;
    } else if (c.served.ends_with(".zst")) {
      test::writeCompressed(served, script);
    } else if (c.binPath.empty()) {
      test::writeArchive(served, {test::file("esbuild-1.2.3-linux-x64/LICENSE"),
                                  test::file("esbuild-1.2.3-linux-x64/esbuild", script, 0755)});
    } else {
      test::writeArchive(served,
                         {test::file("package/package.json", "{}"), test::file("package/bin/esbuild", script, 0755)});
    }
    // The hash is taken from the exact bytes on disk, so each bundle must come back verified.
    InstallMethod m = method("/files/" + c.served, *util::sha256Hex(readFileOrEmpty(served)));
    m.BinaryName = "esbuild";
    m.Format = c.format;
    m.BinPath = c.binPath;
    ToolVersion v{.Version = std::to_string(++n)};
    auto got = backend.PrepareBundle(tool, v, m, root);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Bundle.Verified);
    auto installed = host.InstallBundle(got->Bundle, {});
    ASSERT_TRUE(installed) << installed.error().message();
    std::string finalDir = root + "/tools/binwalk/" + v.Version;
    // The link in bin is replaced by each case and points into that case's install. Running it
    // proves the chosen file is the executable script.
    EXPECT_EQ(fs::read_symlink(root + "/bin/esbuild"), finalDir + "/" + c.link);
    EXPECT_EQ(test::run(root + "/bin/esbuild", {}).out, "esbuild runs\n");
  }

  std::ofstream(serve + "/esbuild-linux") << script;
  // The name carries no format extension and Format is empty. With hashes unchecked, the only
  // cause of refusal is the unknown format, and the message lists every accepted one.
  auto unnamed = backend.PrepareBundle(tool, version, method("/files/esbuild-linux", ""), root);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message(), "http: cannot tell the archive format of " + server.url("/files/esbuild-linux") +
                                           " from its name: the method needs a format (tar.gz, tgz, tar.bz2, tbz2, "
                                           "tar.xz, txz, tar.zst, tzst, zip, gz, xz, zst, raw)");
}

TEST_F(HTTPBackendTest, AMismatchRemovesTheArchive) {
  std::ofstream(serve + "/a.tgz") << "tampered";
  std::string good = (*util::sha256Hex("original"));
  // Both the plain hash and one with a trailing blank give a mismatch. The message quotes the
  // expected hash as written, blank included.
  for (const std::string& hash : {good, good + " "}) {
    auto got = backend.PrepareBundle(tool, version, method("/files/a.tgz", hash), root);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "http: SHA-256 mismatch for a.tgz: expected " + hash + ", got " + (*util::sha256Hex("tampered")));
    // A mismatched download does not stay in the cache.
    EXPECT_FALSE(fs::exists(cached("a.tgz")));
  }
  std::ofstream(serve + "/b.tgz") << "original";
  std::string upper = good;
  // Upper-casing the right hex digest still verifies, since the comparison ignores case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(backend.PrepareBundle(tool, version, method("/files/b.tgz", upper), root)) << "case is ignored";
}

TEST_F(HTTPBackendTest, FailuresAreTriedFourTimesWithGrowingPauses) {
  // 404 is retried like 500: both go through all four attempts.
  for (int code : {404, 500}) {
    pauses.clear();
    std::string path = "/status/" + std::to_string(code);
    auto got = backend.PrepareBundle(tool, version, method(path, ""), root);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "http: all 4 attempts failed: download " + server.url(path) + ": status " + std::to_string(code));
    EXPECT_EQ(requestsFor(path), 4u);
    using std::chrono::seconds;
    // Three pauses between four attempts, doubling each time: 1s, 2s, 4s.
    EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(2), seconds(4)}));
  }
  EXPECT_TRUE(logged("http: attempt 1/4 failed: download " + server.url("/status/404") +
                     ": status 404 \xE2\x80\x94 retrying in 1s"));
  // archiveName of /status/404 is "404". No file by that name is left in the cache after the
  // failures.
  EXPECT_FALSE(fs::exists(cached("404")));
}

// A server that is not there: one sentence that names the URL once, says
// "http:" once, and says what to check.
TEST_F(HTTPBackendTest, NoServerIsOneSentence) {
  auto got = backend.PrepareBundle(tool, version, {.Type = "http", .URL = "http://127.0.0.1:1/a.tar.gz"}, root);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "http: all 4 attempts failed: download http://127.0.0.1:1/a.tar.gz: cannot connect to 127.0.0.1:1; check "
            "the address and that the server is running");
}

TEST_F(HTTPBackendTest, RedirectsAreFollowedUpToTen) {
  std::ofstream(serve + "/r.tar.gz") << "redirected";
  std::string target = server.url("/files/r.tar.gz");
  // download() is called directly, without PrepareBundle. A chain of three redirects is followed
  // to the file.
  auto ok = backend.download(server.url("/redirect/3?to=" + target), t.sub("r.tar.gz"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(readFileOrEmpty(t.sub("r.tar.gz")), "redirected");
  // Eleven redirects pass the limit of ten named in the error.
  auto tooMany = backend.download(server.url("/redirect/11?to=" + target), t.sub("x.tar.gz"));
  ASSERT_FALSE(tooMany);
  EXPECT_NE(tooMany.error().message().find("more than 10 redirects"), std::string::npos) << tooMany.error().message();
  // A redirect to a file: URL fails, and no destination file is created.
  auto otherScheme = backend.download(server.url("/redirect/1?to=file:///etc/passwd"), t.sub("y.tar.gz"));
  ASSERT_FALSE(otherScheme);
  EXPECT_FALSE(fs::exists(t.sub("y.tar.gz")));
}

// A connection dropped half way leaves no file, and an older complete copy
// stays as it was.
TEST_F(HTTPBackendTest, ADroppedConnectionLeavesNothingBehind) {
  // 2 << 20 is 2,097,152 bytes, large enough for the server's /drop route to cut the connection
  // mid-transfer.
  std::ofstream(serve + "/big.tar.gz") << std::string(2 << 20, 'b');
  std::string dest = t.write("cache/big.tar.gz", "older complete copy");
  auto got = backend.download(server.url("/drop/big.tar.gz"), dest);
  ASSERT_FALSE(got);
  // The failure is reported as a write error on the destination path.
  EXPECT_TRUE(got.error().message().starts_with("http: write " + dest + ": ")) << got.error().message();
  EXPECT_EQ(readFileOrEmpty(dest), "older complete copy");
  std::vector<std::string> left;
  // Only the original name remains: the partial temporary file was removed, and the older copy was
  // never replaced.
  for (const auto& e : fs::directory_iterator(t.sub("cache"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"big.tar.gz"}));
}

// Temporary files of downloads killed an hour ago or more go when the next
// download into the same cache directory starts; live and fresh ones stay.
TEST_F(HTTPBackendTest, ADownloadSweepsWhatKilledDownloadsLeft) {
  // Sets a file's change time two hours back, past the one-hour age after which leftovers are
  // swept.
  auto aged = [](const std::string& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    return p;
  };
  std::string stale = aged(t.write("root/cache/binwalk/2.3.4/bw.tar.gz.tmp-Stale1", "killed"));
  std::string held = aged(t.write("root/cache/binwalk/2.3.4/bw.tar.gz.tmp-Held01", "live"));
  // held is as old as stale but is kept under test::LockHolder for the rest of the test; the sweep
  // must leave it.
  test::LockHolder holder(held);
  // fresh keeps its current change time, so its age alone keeps it.
  std::string fresh = t.write("root/cache/binwalk/2.3.4/bw.tar.gz.tmp-Fresh1", "just begun");
  std::ofstream(serve + "/bw.tar.gz") << "archive";
  auto got = backend.PrepareBundle(tool, version, method("/files/bw.tar.gz", *util::sha256Hex("archive")), root);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(HTTPBackendTest, ProgressLines) {
  // 1,000,000 bytes is 976.5625 KiB, shown as 976.6 KB. Crossing 512 KiB (524,288 bytes) logs one
  // line, and the end logs another.
  std::ofstream(serve + "/known.tgz") << std::string(1000000, 'k');
  auto digest = backend.download(server.url("/files/known.tgz"), t.sub("known.tgz"));
  ASSERT_TRUE(digest);
  // download() returns the hex SHA-256 of exactly the bytes it wrote.
  EXPECT_EQ(*digest, *util::sha256File(t.sub("known.tgz"))) << "the digest of what was written";
  std::vector<std::string> lines;
  for (const std::string& l : log->lines()) {
    if (l.starts_with("http: ") && l.find('%') != std::string::npos) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 2u) << "one at 512 KiB or more, one at the end";
  EXPECT_TRUE(lines[0].find("% (") != std::string::npos && lines[0].find(" ETA ") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("http: 100% (976.6 KB / 976.6 KB) ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" KB/s")) << "no ETA when done: " << lines[1];

  // With no size from the server, lines come at 524,288 and 1,048,576 bytes of the 1,200,000,
  // which makes two lines. The end adds none.
  std::ofstream(serve + "/unsized.tgz") << std::string(1200000, 'u');
  auto before = log->lines().size();
  ASSERT_TRUE(backend.download(server.url("/unsized/unsized.tgz"), t.sub("unsized.tgz")));
  auto all = log->lines();
  // Only the lines logged by this second download; before marks where they start.
  std::vector<std::string> unsized(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(unsized.size(), 2u) << "one line per 512 KiB, none at the end";
  EXPECT_TRUE(unsized[0].starts_with("http: downloaded ")) << unsized[0];
  EXPECT_EQ(readFileOrEmpty(t.sub("unsized.tgz")).size(), 1200000u);
}

// The observer of the downloading thread hears of every chunk: growing byte
// counts up to the whole, with the total when the server gave one.
TEST_F(HTTPBackendTest, TheThreadsObserverFollowsTheDownload) {
  std::ofstream(serve + "/known.tgz") << std::string(1000000, 'k');
  std::ofstream(serve + "/unsized.tgz") << std::string(700000, 'u');
  struct Case {
    std::string path;
    int64_t size;
    bool sized;
  } cases[] = {{"/files/known.tgz", 1000000, true}, {"/unsized/unsized.tgz", 700000, false}};
  for (const Case& c : cases) {
    std::vector<DownloadProgress> seen;
    {
      // Registered for the current thread until the end of this block.
      ScopedProgressObserver observe([&](const DownloadProgress& p) { seen.push_back(p); });
      ASSERT_TRUE(backend.download(server.url(c.path), t.sub("got.tgz"))) << c.path;
    }
    ASSERT_GE(seen.size(), 2u) << c.path << ": more than one chunk";
    for (size_t i = 0; i < seen.size(); ++i) {
      // Each report's byte count must be strictly above the one before it, and the first above
      // zero.
      int64_t before = i > 0 ? seen[i - 1].Bytes : 0;
      EXPECT_GT(seen[i].Bytes, before) << c.path << " #" << i;
      // A total of zero or less counts as none. Sized downloads must report the full size and
      // unsized ones must report none.
      EXPECT_EQ(seen[i].Total > 0 ? seen[i].Total : 0, c.sized ? c.size : 0) << c.path;
      EXPECT_GT(seen[i].BytesPerSecond, 0) << c.path;
    }
    EXPECT_EQ(seen.back().Bytes, c.size) << c.path;

    // Once the scope ends nobody hears; nor does it hear another thread.
    size_t heard = seen.size();
    // With no observer in scope, this download is heard by nobody and seen stays as it was.
    ASSERT_TRUE(backend.download(server.url(c.path), t.sub("again.tgz")));
    {
      ScopedProgressObserver observe([&](const DownloadProgress& p) { seen.push_back(p); });
      // The observer is live, but the download runs on another thread, so it hears none of it.
      std::thread other([&] { ASSERT_TRUE(backend.download(server.url(c.path), t.sub("other.tgz"))); });
      other.join();
    }
    EXPECT_EQ(seen.size(), heard) << c.path;
  }
}

TEST_F(HTTPBackendTest, UnsafeNamesFromTheCatalogAreRefused) {
  // The tool id, version and archive name each become one path element in the cache. Each case
  // puts ".." into one of them.
  struct Case {
    std::string id, version, url, want;
  } cases[] = {
      {"../x", "1", "/files/a.tgz", "http: invalid tool id \"../x\": must be a single path element"},
      {"x", "..", "/files/a.tgz", "http: invalid version \"..\": must be a single path element"},
      {"x", "1", "/files/..", "http: invalid archive name \"..\": must be a single path element"},
  };
  for (const Case& c : cases) {
    Tool bad{.ID = c.id};
    auto got = backend.PrepareBundle(bad, {.Version = c.version}, method(c.url, ""), root);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  // All three are refused before anything is written: root is never created.
  EXPECT_FALSE(fs::exists(root));
  auto noURL = backend.PrepareBundle(tool, version, InstallMethod{.Type = "http"}, root);
  EXPECT_EQ(noURL.error().message(), "http: no URL specified for binwalk@2.3.4");
}

TEST(HTTPHelpersTest, NamesAndSizes) {
  struct Case {
    int64_t n;
    const char* want;
  } sizes[] = {{0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"}, {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {5LL << 30, "5120.0 MB"}};
  for (const Case& c : sizes) EXPECT_EQ(util::formatBytes(c.n), c.want);
  // archiveName takes the URL's last path element, keeps any query string and drops a trailing
  // slash.
  EXPECT_EQ(archiveName("https://h/a/b/tool-1.2.tar.gz"), "tool-1.2.tar.gz");
  EXPECT_EQ(archiveName("https://h/a/tool.tgz?token=1"), "tool.tgz?token=1");
  EXPECT_EQ(archiveName("https://h/a/dir/"), "dir");
  // binaryName prefers the method's BinaryName, then the tool id. A blank id gives "tool".
  EXPECT_EQ(binaryName({.ID = "nmap"}, {.BinaryName = "nm"}), "nm");
  EXPECT_EQ(binaryName({.ID = "nmap"}, {}), "nmap");
  EXPECT_EQ(binaryName({.ID = "  "}, {}), "tool");
  // Only exactly 64 zeros is a placeholder; 63 zeros is not.
  EXPECT_TRUE(isPlaceholderHash(std::string(64, '0')));
  EXPECT_FALSE(isPlaceholderHash(std::string(63, '0')));
}

// A certificate nobody vouches for fails; the same server named as trusted
// works.
TEST(HTTPSTest, UntrustedCertificatesFail) {
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  std::ofstream(serve + "/a.tgz") << "over tls";
  // The second argument serves the same folder over TLS. The later case reads the server's
  // certificate from cert.pem in that folder.
  test::HttpServer server(serve, /*tls=*/true);
  auto log = std::make_shared<test::LinesLogger>();
  HTTPBackend backend(log);
  // JEV_CA_BUNDLE is unset for this scope, so the test server's certificate is not trusted.
  test::EnvGuard noBundle("JEV_CA_BUNDLE", std::nullopt);
  auto untrusted = backend.download(server.url("/files/a.tgz"), t.sub("a.tgz"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("http: download " + server.url("/files/a.tgz") + ": "))
      << untrusted.error().message();
  // The URL appears once: no inner "fetch" wording repeats it.
  EXPECT_EQ(untrusted.error().message().find("fetch "), std::string::npos) << "the URL once";
  // Pointing JEV_CA_BUNDLE at the server's certificate makes the same download succeed.
  test::EnvGuard trusted("JEV_CA_BUNDLE", serve + "/cert.pem");
  auto ok = backend.download(server.url("/files/a.tgz"), t.sub("a.tgz"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(readFileOrEmpty(t.sub("a.tgz")), "over tls");
  // From https, a redirect to plain http is refused.
  auto downgrade = backend.download(server.url("/redirect/1?to=http://127.0.0.1:1/x"), t.sub("b.tgz"));
  // Over https, a redirect to a plain http address is refused by name, not attempted.
  ASSERT_FALSE(downgrade);
  EXPECT_NE(downgrade.error().message().find("redirect from https to \"http://127.0.0.1:1/x\" refused"),
            std::string::npos)
      << downgrade.error().message();
}

}  // namespace
}  // namespace jev::installer
