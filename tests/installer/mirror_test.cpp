// Classroom mirrors: addresses placed below a mirror, downloads served from
// it (an address or a folder) with the catalog's hash checked, and the tree
// `jev mirror` writes.
#include "installer/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "installer/http_backend.h"
#include "support.h"
#include "util/sha256.h"

namespace jev::installer {
namespace {

namespace fs = std::filesystem;
using test::readFileOrEmpty;

TEST(MirrorPathTest, AddressesStayBelowTheMirror) {
  struct Case {
    const char* url;
    const char* want;  // "" when refused
  } cases[] = {
      {"https://github.com/o/r/releases/download/v1/t.tar.gz", "github.com/o/r/releases/download/v1/t.tar.gz"},
      {"http://Example.ORG:8080//a/./b.zip", "example.org:8080/a/b.zip"},
      {"https://h/a/../../etc/passwd", ""},
      {"https://../x.tgz", ""},
      {"https://./x.tgz", ""},
      {"https:///x.tgz", ""},
      {"https://user@h/x.tgz", ""},
      {"https://h:/x.tgz", ""},
      {"https://-h/x.tgz", ""},
      {"https://h/x.tgz?token=1", ""},
      {"https://h/x.tgz#frag", ""},
      {"https://h/a%2f..%2fx.tgz", ""},
      {"https://h/a\\..\\x.tgz", ""},
      {"https://h/a b.tgz", ""},
      {"https://h", ""},
      {"https://h/dir/", ""},
      {"ftp://h/x.tgz", ""},
      {"/local/x.tgz", ""},
  };
  for (const Case& c : cases) {
    auto got = mirrorRelativePath(c.url);
    // Only the first character is tested, so a refused row needs no expected text. The streamed
    // *got is evaluated only when the assertion fails, and that is exactly when got holds a value.
    if (*c.want == '\0') {
      ASSERT_FALSE(got) << c.url << " gave " << *got;
      EXPECT_TRUE(got.error().message().starts_with("not mirrorable: ")) << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.url << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // A trailing '/' on an address base is not doubled, while a folder base gets one inserted. A
  // refused address makes mirrorLocation fail as well.
  EXPECT_EQ(*mirrorLocation("http://teacher:8000/", "https://h/a/x.tgz"), "http://teacher:8000/h/a/x.tgz");
  EXPECT_EQ(*mirrorLocation("/srv/m", "https://h/a/x.tgz"), "/srv/m/h/a/x.tgz");
  EXPECT_FALSE(mirrorLocation("/srv/m", "https://h/../x.tgz"));
}

// Members initialise in declaration order, so t must come before serve, serve before server, and
// method before mirrored, which is derived from method.URL. As the tests use the server, the
// origin's /files/bw.tar.gz is the file serve/bw.tar.gz, and the /mirror address looks under
// serve/site/mirror.
class MirrorTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve};
  std::shared_ptr<test::LinesLogger> log = std::make_shared<test::LinesLogger>();
  std::string root = t.sub("root");
  Tool tool{.ID = "binwalk", .Name = "Binwalk"};
  ToolVersion version{.Version = "2.3.4"};
  std::string data = "archive bytes";
  // The hex SHA-256 of data is put in the method, which gives the mirror path something to verify
  // against.
  std::string sha = *util::sha256Hex(data);
  InstallMethod method{
      .Type = "http", .Platforms = {"linux-amd64"}, .URL = server.url("/files/bw.tar.gz"), .SHA256 = sha};
  // Where the mirror below serve/site/mirror keeps the method's archive.
  std::string mirrored = serve + "/site/mirror/" + *mirrorRelativePath(method.URL);

  std::string cached() { return root + "/cache/binwalk/2.3.4/bw.tar.gz"; }
  // Counts exact matches among the request paths the server recorded, which tells origin fetches
  // apart from mirror fetches.
  size_t requestsFor(const std::string& path) {
    auto all = server.requests();
    return static_cast<size_t>(std::count(all.begin(), all.end(), path));
  }
  // Matches by prefix, so log lines that end in variable error details still count.
  bool loggedStart(const std::string& prefix) {
    auto lines = log->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next call reads it.
    std::ofstream(path) << content;
  }
};

// A hit never reaches the original host; a miss (404, wrong bytes) falls back
// to it; an archive without a hash never comes from a mirror.
TEST_F(MirrorTest, AnAddressMirrorServesFirstAndFallsBack) {
  HTTPBackend backend(log, {.Mirror = server.url("/mirror")});
  // The sleeper does nothing, so any wait between attempts costs no time in the test.
  backend.setSleeper([](std::chrono::nanoseconds) {});
  put(serve + "/bw.tar.gz", data);

  // With the right bytes on the mirror, the first install must come from it: it is cached, marked
  // Verified, and the origin sees no request.
  put(mirrored, data);
  auto hit = backend.PrepareBundle(tool, version, method, root);
  ASSERT_TRUE(hit) << hit.error().message();
  EXPECT_EQ(readFileOrEmpty(cached()), data);
  EXPECT_TRUE(hit->Bundle.Verified);
  EXPECT_EQ(requestsFor("/files/bw.tar.gz"), 0u) << "the mirror spared the uplink";
  EXPECT_TRUE(loggedStart("http: downloading " + method.URL + " from the mirror " + server.url("/mirror/")));

  // Two kinds of miss: an absent file (the mirror answers 404) and a file with other bytes (hash
  // mismatch). Each must still end with the correct archive, fetched from the origin exactly once.
  struct Case {
    const char* name;
    std::optional<std::string> mirrorHolds;
  } misses[] = {{"404", std::nullopt}, {"wrong bytes", std::string("stale archive")}};
  for (const Case& c : misses) {
    // Removing the cached copy forces a download. Removing the mirrored file resets the mirror
    // before the case writes its own content, if it has any.
    fs::remove(cached());
    fs::remove(mirrored);
    if (c.mirrorHolds) put(mirrored, *c.mirrorHolds);
    // The origin count is compared as a difference, so fetches from earlier cases do not matter.
    size_t before = requestsFor("/files/bw.tar.gz");
    auto got = backend.PrepareBundle(tool, version, method, root);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(readFileOrEmpty(cached()), data) << c.name;
    EXPECT_EQ(requestsFor("/files/bw.tar.gz"), before + 1) << c.name;
    EXPECT_TRUE(loggedStart("http: mirror: " + server.url("/mirror/"))) << c.name;
  }

  // Verification is switched off so an archive without a hash is allowed at all. The mirror holds
  // bytes that differ from data, so a cached copy equal to data proves the origin served it.
  HTTPBackend unverified(log, {.RequireVerification = false, .Mirror = server.url("/mirror")});
  put(mirrored, "anything at all");
  InstallMethod noHash = method;
  noHash.SHA256.clear();
  // All requests minus origin requests; if this number is unchanged after the install, nothing was
  // asked of the mirror.
  size_t mirrorRequests = server.requests().size() - requestsFor("/files/bw.tar.gz");
  ASSERT_TRUE(unverified.PrepareBundle(tool, version, noHash, root));
  EXPECT_EQ(readFileOrEmpty(cached()), data);
  EXPECT_EQ(server.requests().size() - requestsFor("/files/bw.tar.gz"), mirrorRequests) << "no mirror request";
}

// Offline, a folder mirror installs without any request; the original
// address is never the fallback.
TEST_F(MirrorTest, OfflineAFolderMirrorIsTheOnlySource) {
  std::string folder = t.mkdir("lab-mirror");
  HTTPBackend offline(log, {.Offline = true, .Mirror = folder});
  put(serve + "/bw.tar.gz", data);

  auto missing = offline.PrepareBundle(tool, version, method, root);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("offline mode: " + method.URL +
                                                    " is not in the cache, and the mirror failed: "))
      << missing.error().message();

  // Tampered bytes in the folder fail the hash check, and nothing is left in the cache.
  put(folder + "/" + *mirrorRelativePath(method.URL), "tampered");
  auto tampered = offline.PrepareBundle(tool, version, method, root);
  ASSERT_FALSE(tampered);
  EXPECT_NE(tampered.error().message().find("SHA-256 mismatch"), std::string::npos) << tampered.error().message();
  EXPECT_FALSE(fs::exists(cached())) << "bytes the catalog does not name are not kept";

  put(folder + "/" + *mirrorRelativePath(method.URL), data);
  auto got = offline.PrepareBundle(tool, version, method, root);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(readFileOrEmpty(cached()), data);
  EXPECT_TRUE(server.requests().empty()) << "offline: not one request";
}

// `jev mirror`'s writer: <dir>/<host>/<path> once verified, present files
// skipped, nothing kept that the catalog's hash does not name.
TEST_F(MirrorTest, TheWriterLaysOutHostAndPathAndSkipsPresentFiles) {
  put(serve + "/bw.tar.gz", data);
  put(serve + "/other.zip", "other bytes");
  // Four addresses yield three artifacts. bw.tar.gz appears twice, as the http method and as the
  // darwin binary, and counts once. other.zip carries the hash of data but holds other bytes.
  // none.tgz has no hash. The apt method has no address and is skipped.
  ToolVersion v{
      .Version = "1.0",
      .Binaries = {{"linux-arm64", {.URL = server.url("/files/other.zip"), .SHA256 = sha}},
                   {"darwin-arm64", {.URL = server.url("/files/bw.tar.gz"), .SHA256 = sha}}},
      .InstallMethods = {
          method, {.Type = "apt", .Package = "binwalk"}, {.Type = "http", .URL = server.url("/files/none.tgz")}}};
  Tool t1{.ID = "binwalk", .Versions = {v}};
  std::vector<MirrorArtifact> artifacts = mirrorArtifacts({&t1});
  ASSERT_EQ(artifacts.size(), 3u) << "each address once, apt left out";
  std::string dir = t.sub("mirror");
  util::http::Client client(std::chrono::seconds(30));
  std::vector<std::string> events;
  // Each event becomes "<Kind> <Path>", plus ": <error>" when it has one, so the outcomes can be
  // compared in order.
  auto record = [&](const MirrorEvent& ev) {
    events.push_back(ev.Kind + " " + ev.Path + (ev.Err ? ": " + ev.Err->message() : ""));
  };
  // One file written, of data.size() bytes (13), and the two bad artifacts counted as failures.
  MirrorSummary first = writeMirror(dir, artifacts, client, record);
  EXPECT_EQ(first.Files, 1);
  EXPECT_EQ(first.Bytes, data.size());
  EXPECT_EQ(first.Skipped, 0);
  EXPECT_EQ(first.Failed, 2);
  std::string rel = *mirrorRelativePath(method.URL);
  // host is everything before the first '/' of the relative path, meaning the server's host and
  // port.
  std::string host = rel.substr(0, rel.find('/'));
  EXPECT_EQ(readFileOrEmpty(dir + "/" + rel), data);
  EXPECT_EQ(events[0], "ok " + rel);
  EXPECT_EQ(events[1], "fail " + host + "/files/none.tgz: no SHA-256 in the catalog");
  EXPECT_TRUE(events[2].starts_with("fail " + host + "/files/other.zip: SHA-256 mismatch")) << events[2];
  // The mismatched download is not kept under its final name.
  EXPECT_FALSE(fs::exists(dir + "/" + host + "/files/other.zip"));
  std::vector<std::string> names;
  // Only the verified archive is in the folder, so whatever was written during the downloads has
  // been removed.
  for (const auto& e : fs::directory_iterator(dir + "/" + host + "/files")) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"bw.tar.gz"})) << "no temporary file is left";

  size_t requests = server.requests().size();
  // A null callback is accepted. The file already present is counted as Skipped and causes no
  // request.
  MirrorSummary again = writeMirror(dir, {artifacts[0]}, client, nullptr);
  EXPECT_EQ(again.Skipped, 1);
  EXPECT_EQ(again.Files, 0);
  EXPECT_EQ(server.requests().size(), requests) << "a present file is not fetched again";
}

}  // namespace
}  // namespace jev::installer
