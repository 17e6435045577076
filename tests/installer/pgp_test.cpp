// Signature checks with keys made by the test (gpg in a private home),
// served over a loopback HTTPS server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "installer/http_backend.h"
#include "support.h"
#include "util/process.h"

namespace jev::installer {
namespace {

namespace fs = std::filesystem;

// serve is the directory the test server publishes under /files/, gnupg is a private GnuPG home
// for the generated keys, and root is the install root handed to the backend, which the tests wipe
// between cases.
class PGPTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  std::string gnupg = t.mkdir("gnupg");
  std::string root = t.sub("root");
  std::shared_ptr<test::LinesLogger> log = std::make_shared<test::LinesLogger>();

  // Of the signatures made here, only a.sig is expected to verify against the exported key; every
  // other one is a failure case for the bad-signature test.
  void SetUp() override {
    ::chmod(gnupg.c_str(), 0700);
    // The key "other" exists only to sign with a key that is never exported.
    for (const char* who : {"good", "other"}) {
      gpg({"--quick-gen-key", std::string(who) + " <" + who + "@example.invalid>", "ed25519", "sign", "never"});
    }
    gpgTo(serve + "/key.gpg", {"--export", "good@example.invalid"});
    gpgTo(serve + "/key.asc", {"--armor", "--export", "good@example.invalid"});
    std::ofstream(serve + "/a.tgz") << "the archive";
    sign("good", "a.tgz", "a.sig");
    sign("other", "a.tgz", "other.sig");
    // This is an armoured signature by the right key over the right file, yet the tests still
    // expect it to be refused.
    gpg({"--local-user", "good@example.invalid", "--armor", "--detach-sign", "--output", serve + "/a.sig.asc",
         serve + "/a.tgz"});
    std::string good = test::readFileOrEmpty(serve + "/a.sig");
    // two.sig holds the good signature followed by other's, and junk.sig puts bytes before a good
    // one; both must fail.
    std::ofstream(serve + "/two.sig", std::ios::binary) << good << test::readFileOrEmpty(serve + "/other.sig");
    std::ofstream(serve + "/junk.sig", std::ios::binary) << "junk" << good;
  }
  void TearDown() override {
    // The agent gpg started for this home goes with it.
    (void)util::process::runCaptured({.argv = {"/usr/bin/gpgconf", "--kill", "gpg-agent"},
                                      .env = util::process::environWith({{"GNUPGHOME", gnupg}}),
                                      .combineOutput = true,
                                      .timeout = std::chrono::minutes(1)});
  }
  // Loopback pinentry with an empty passphrase lets key generation and signing run without a
  // prompt; a failed launch or a nonzero exit fails the test with gpg's output or the launch
  // error.
  void gpg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""});
    auto out = util::process::runCaptured({.argv = args,
                                           .env = util::process::environWith({{"GNUPGHOME", gnupg}}),
                                           .combineOutput = true,
                                           .timeout = std::chrono::minutes(1)});
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out : out.error().message());
  }
  void gpgTo(const std::string& file, std::vector<std::string> args) {
    args.insert(args.begin(), {"--output", file});
    gpg(args);
  }
  void sign(const std::string& who, const std::string& file, const std::string& sig) {
    gpg({"--local-user", who + "@example.invalid", "--detach-sign", "--output", serve + "/" + sig, serve + "/" + file});
  }
  // A new backend is built per call, so only what it left under root carries over; the first
  // test's last call depends on that.
  Result<PreparedBundle> prepare(test::HttpServer& server, const std::string& key, const std::string& sig,
                                 const std::string& archive = "a.tgz") {
    HTTPBackend backend(log);
    InstallMethod m{.Type = "http",
                    .URL = server.url("/files/" + archive),
                    .PGPKeyURL = server.url("/files/" + key),
                    .PGPSigURL = server.url("/files/" + sig)};
    return backend.PrepareBundle({.ID = "tool"}, {.Version = "1"}, m, root);
  }
  std::string cacheDir() const { return root + "/cache/tool/1"; }
};

TEST_F(PGPTest, AGoodSignatureVerifiesWithArmouredOrBinaryKeys) {
  test::HttpServer server(serve, true);
  test::EnvGuard ca("JEV_CA_BUNDLE", serve + "/cert.pem");
  for (const char* key : {"key.gpg", "key.asc"}) {
    // Without this, the armoured-key run would reuse the key cached by the binary-key run.
    fs::remove_all(root);
    auto got = prepare(server, key, "a.sig");
    ASSERT_TRUE(got) << key << ": " << got.error().message();
    EXPECT_TRUE(got->Bundle.Verified) << "no hash, yet verified by the signature";
  }
  auto lines = log->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "http: PGP signature verified for a.tgz"), lines.end());

  // The cached key is used as it is, even when the address changes.
  auto again = prepare(server, "missing-key.asc", "a.sig");
  ASSERT_TRUE(again) << again.error().message();
  auto requests = server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/files/missing-key.asc"), 0);
  // The two loop runs plus the last call make three fetches of a.sig, while the changed key
  // address is never requested.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/files/a.sig"), 3) << "the signature is fetched every time";
}

TEST_F(PGPTest, BadSignaturesFailAndRemoveTheArchive) {
  test::HttpServer server(serve, true);
  test::EnvGuard ca("JEV_CA_BUNDLE", serve + "/cert.pem");
  // tampered.tgz carries a copy of the signature made over a.tgz's contents, so the key matches
  // but the data does not.
  std::ofstream(serve + "/tampered.tgz") << "the archive, changed";
  fs::copy_file(serve + "/a.sig", serve + "/tampered.sig");
  struct Case {
    const char* sig;
    const char* archive;
  } cases[] = {{"a.sig.asc", "a.tgz"},
               {"other.sig", "a.tgz"},
               {"junk.sig", "a.tgz"},
               {"two.sig", "a.tgz"},
               {"tampered.sig", "tampered.tgz"}};
  for (const Case& c : cases) {
    fs::remove_all(root);
    auto got = prepare(server, "key.gpg", c.sig, c.archive);
    ASSERT_FALSE(got) << c.sig << " verified";
    EXPECT_TRUE(got.error().message().starts_with(std::string("http: PGP signature invalid for ") + c.archive + ": "))
        << c.sig << ": " << got.error().message();
    // A failed check removes the archive but keeps the fetched key as publisher.asc.
    EXPECT_FALSE(fs::exists(cacheDir() + "/" + c.archive)) << c.sig;
    EXPECT_TRUE(fs::exists(cacheDir() + "/publisher.asc")) << "the key stays";
  }
}

// A key or signature that came over plain http proves nothing.
TEST_F(PGPTest, KeysAndSignaturesOverPlainHTTPAreRefused) {
  test::HttpServer server(serve);
  auto got = prepare(server, "key.gpg", "a.sig");
  ASSERT_FALSE(got);
  // The key URL is refused before any archive lands in the cache.
  EXPECT_EQ(got.error().message(),
            "http: PGP key must be fetched over https, not \"" + server.url("/files/key.gpg") + "\"");
  EXPECT_FALSE(fs::exists(cacheDir() + "/a.tgz"));
}

}  // namespace
}  // namespace jev::installer
