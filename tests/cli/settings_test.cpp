// The settings in the data root's config.yaml, acting on the commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "archives.h"
#include "jev_test.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::test {
namespace {

// Serves two archives over plain HTTP, each holding one executable, with a catalog entry for each;
// only the entry named hashed carries a sha256, so tests can tell checked downloads from unchecked
// ones.
class SettingsTest : public JevTest {
 protected:
  // Declared before server, so C++ initialises it first and the server starts with an existing
  // folder.
  std::string serve = dir.mkdir("serve");
  HttpServer server{serve};

  void SetUp() override {
    for (const char* id : {"hashed", "unhashed"}) {
      std::string archive = std::string(id) + ".tar.gz";
      writeArchive(serve + "/" + archive, {file(std::string("bin/") + id, "#!/bin/sh\necho ok\n", 0755)});
      // The hash is taken from the archive just written, so it matches the bytes the server
      // returns.
      std::string sha =
          std::string(id) == "hashed" ? "\n        sha256: " + *util::sha256File(serve + "/" + archive) : "";
      dir.write(std::string("work/catalog/") + id + ".yaml",
                std::string("id: ") + id + "\nname: " + id + "\nversions:\n  - version: \"1.0\"\n" +
                    "    install_methods:\n      - type: http\n        platforms: [linux-amd64, linux-arm64]\n" +
                    "        url: " + server.url("/files/" + archive) + sha + "\n");
    }
  }
  // Overwrites config.yaml on each call, so every call replaces the earlier settings instead of
  // adding to them.
  void settings(const std::string& yaml) { dir.write("home/.jev/config.yaml", "settings:\n" + yaml); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// Offline mode fails both downloads and profile fetches with a named cache miss and sends no
// request; once a download is in the cache, an offline install succeeds.
TEST_F(SettingsTest, OfflineModeMakesNoRequest) {
  settings("    offline-mode: \"true\"\n");
  RunResult install = jev({"install", "hashed"});
  EXPECT_EQ(install.code, 1);
  EXPECT_TRUE(has(install.err, "offline mode: " + server.url("/files/hashed.tar.gz") + " is not in the cache"))
      << install.err;
  RunResult inspect = jev({"inspect", "https://github.com/someone/profile"});
  EXPECT_EQ(inspect.code, 1);
  EXPECT_TRUE(has(inspect.err, "offline mode: ") && has(inspect.err, "profile.yaml is not in the cache"))
      << inspect.err;
  EXPECT_TRUE(server.requests().empty());

  settings("    offline-mode: \"false\"\n");
  // One online install fills the cache, and the request count of 1 below shows that removing the
  // tool kept the cached download.
  ASSERT_EQ(jev({"install", "hashed"}).code, 0);
  ASSERT_EQ(jev({"remove", "hashed"}).code, 0);
  settings("    offline-mode: \"true\"\n");
  RunResult cached = jev({"install", "hashed"});
  EXPECT_EQ(cached.code, 0) << cached.err;
  EXPECT_EQ(server.requests().size(), 1u) << "installed again from the cache";
}

// A teacher mirrors a course's downloads once; the class then installs from
// the folder offline, never reaching the original host.
TEST_F(SettingsTest, AMirroredFolderServesTheClassOffline) {
  dir.write("work/profiles/course.yaml", "id: course\nname: Course\ndescription: d\ntools: [hashed]\n");
  std::string mirror = dir.sub("mirror");
  // Mirror paths are built from the URL's host and path, so the expected paths use the URL without
  // its scheme.
  std::string host = server.url("").substr(std::string("http://").size());
  std::string size = util::formatBytes(static_cast<int64_t>(std::filesystem::file_size(serve + "/hashed.tar.gz")));
  // The profile and the unhashed tool give two files; the unhashed one fails for lack of a catalog
  // hash, and a single failure makes the exit code 1.
  RunResult made = jev({"mirror", mirror, "course", "unhashed"});
  EXPECT_EQ(made.code, 1);
  EXPECT_EQ(made.out, "Mirroring 2 file(s) into " + mirror + "\n\n  OK    " + host + "/files/hashed.tar.gz (" + size +
                          ")\n  FAIL  " + host + "/files/unhashed.tar.gz: no SHA-256 in the catalog\n\nMirror " +
                          mirror + ": 1 files (" + size + "), 0 skipped, 1 failed\n");
  EXPECT_EQ(made.err, "Error: mirror: 1 of 2 file(s) failed, listed above\n");
  EXPECT_EQ(readFileOrEmpty(mirror + "/" + host + "/files/hashed.tar.gz"), readFileOrEmpty(serve + "/hashed.tar.gz"));

  // A second run finds the file already present and skips it, sending no request.
  RunResult again = jev({"mirror", mirror, "hashed"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(has(again.out, "  SKIP  " + host + "/files/hashed.tar.gz (already there)\n")) << again.out;
  EXPECT_TRUE(has(again.out, ": 0 files (0 B), 1 skipped, 0 failed\n")) << again.out;
  EXPECT_EQ(server.requests().size(), 1u) << "a present file is not fetched again";
  EXPECT_EQ(jev({"mirror", mirror, "nosuch"}).err, "Error: no tool or profile \"nosuch\"\n");

  settings("    offline-mode: \"true\"\n");
  // JEV_MIRROR points the offline install at the mirror folder, so the request count stays at one.
  RunResult install = jev({"install", "hashed"}, {{"JEV_MIRROR", mirror}});
  EXPECT_EQ(install.code, 0) << install.err;
  EXPECT_EQ(server.requests().size(), 1u) << "offline: the folder alone served it";
  EXPECT_EQ(jev({"mirror", mirror}).err, "Error: offline mode: jev mirror downloads from the network\n");
}

// A download without a hash is refused before any request by default; setting verify-checksums to
// false lets it through, with a warning on standard error.
TEST_F(SettingsTest, VerifyChecksumsDecidesOnDownloadsWithoutAHash) {
  RunResult refused = jev({"install", "unhashed"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(has(refused.err, "no SHA-256 in the catalog for " + server.url("/files/unhashed.tar.gz") +
                                   ": set verify-checksums to false to install unverified downloads"))
      << refused.err;
  EXPECT_TRUE(server.requests().empty()) << "refused before downloading";
  settings("    verify-checksums: \"false\"\n");
  RunResult allowed = jev({"install", "unhashed"});
  EXPECT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_EQ(server.requests().size(), 1u);
  // Quiet as the command is without -v, the warning still shows.
  EXPECT_TRUE(has(allowed.err, "http: WARNING")) << allowed.err;
}

}  // namespace
}  // namespace jev::test
