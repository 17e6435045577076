// From a failed download to the system's package manager: the real http
// backend against a loopback server, and a stand-in apt-get on a PATH the
// test sets; why the download was given up is said in one line. Then the
// names of the links in bin (link_name), and the refusals that need no
// attempt: no root for apt, and apt in a throw-away data root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "adapter/adapter.h"
#include "archives.h"
#include "installer/http_backend.h"
#include "installer/package_managers.h"
#include "support.h"
#include "util/sha256.h"

namespace jev::installer {
namespace {

namespace fs = std::filesystem;
using test::readFileOrEmpty;

class FallbackTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve};
  std::string sysbin = t.mkdir("sysbin");
  std::string root = t.sub("root");
  test::EnvGuard home{"HOME", t.mkdir("home")};
  test::EnvGuard path{"PATH", t.mkdir("fakes") + ":" + sysbin + ":/usr/bin:/bin"};
  std::shared_ptr<test::LinesLogger> log = std::make_shared<test::LinesLogger>();
  std::vector<std::string> notices;
  ScopedNoticeObserver observer{[this](const std::string& line) { notices.push_back(line); }};
  Tool tool{.ID = "fd", .Name = "fd"};
  ToolVersion version{.Version = "9.0"};

  void SetUp() override {
    // apt-get "installs" Debian's fdfind; dpkg-query knows its version.
    t.write("fakes/apt-get",
            "#!/bin/sh\necho \"apt-get $*\" >>" + t.sub("apt.log") + "\nprintf '#!/bin/sh\\necho fdfind \"$@\"\\n' >" +
                sysbin + "/fdfind\nchmod 755 " + sysbin + "/fdfind\n",
            0755);
    t.write("fakes/dpkg-query", "#!/bin/sh\nprintf '8.6.0-3'\n", 0755);
  }
  std::unique_ptr<Resolver> resolver(bool bubble = false, std::string jevRoot = "") {
    auto r = std::make_unique<Resolver>(ResolverConfig{
        .Platform = "linux-amd64", .Bubble = bubble, .JEVRoot = jevRoot.empty() ? root : jevRoot, .Logger = log});
    auto http = std::make_unique<HTTPBackend>(log);
    http->setSleeper([](std::chrono::nanoseconds) {});
    r->Register(std::move(http));
    r->Register(std::make_unique<AptBackend>(log, std::chrono::seconds(60), /*asRoot=*/true));
    return r;
  }
  InstallMethod http(const std::string& url, const std::string& sha) {
    return {.Type = "http", .Platforms = {"linux-amd64"}, .URL = url, .SHA256 = sha};
  }
  InstallMethod apt() {
    return {
        .Type = "apt", .Platforms = {"linux-amd64"}, .Package = "fd-find", .BinaryName = "fdfind", .LinkName = "fd"};
  }
  bool logged(const std::string& line) {
    auto lines = log->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// A port nothing listens on: bound, never listened on, then closed.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each failed download moves on to apt, which installs the tool; one line
// says why. A mismatch also warns, naming what was expected and received,
// and leaves no download behind.
TEST_F(FallbackTest, AFailedDownloadFallsBackToApt) {
  std::ofstream(serve + "/fd.tar.gz") << "not what the catalog hashed";
  std::string expected = *util::sha256Hex("the release"), received = *util::sha256Hex("not what the catalog hashed");
  int port = closedPort();
  struct Case {
    std::string url, sha, why;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/fd.tar.gz", expected,
       "could not connect to 127.0.0.1:" + std::to_string(port)},
      {server.url("/status/404"), expected, "HTTP 404"},
      {server.url("/files/fd.tar.gz"), expected, "SHA-256 mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    notices.clear();
    ToolVersion v = version;
    v.InstallMethods = {apt(), http(c.url, c.sha)};
    auto got = resolver()->PrepareBundle(tool, v, "linux-amd64");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Bundle.Method, "apt");
    EXPECT_EQ(notices,
              std::vector<std::string>{"fd: download failed (" + c.why + "); installing the apt package instead"});
    EXPECT_TRUE(logged(notices.front()));
    if (got->Cleanup) got->Cleanup();
  }
  EXPECT_TRUE(logged("http: WARNING \xE2\x80\x94 SHA-256 mismatch for " + server.url("/files/fd.tar.gz") +
                     ": expected " + expected + ", received " + received + "; the download was deleted"));
  EXPECT_FALSE(fs::exists(root + "/cache/fd/9.0/fd.tar.gz"));
  EXPECT_EQ(readFileOrEmpty(t.sub("apt.log")),
            "apt-get install -y fd-find\napt-get install -y fd-find\napt-get install -y fd-find\n");
}

TEST(DownloadFailureTest, PlainWords) {
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {errorf(
           "http: all 4 attempts failed: {}",
           errorf("http: download u: {}", Error("cannot find the host github.com; check the address and the network"))),
       "could not resolve github.com"},
      {Error("cannot connect to [::1]:8; check the address and that the server is running"),
       "could not connect to [::1]:8"},
      {Error("Operation timed out after 30001 milliseconds with 0 bytes received"), "timed out"},
      {Error("http: download https://x/a.tgz: status 503"), "HTTP 503"},
      {Error::wrapping("http: SHA-256 mismatch for a: expected x, got y", {ErrSHA256Mismatch}), "SHA-256 mismatch"},
      {errorf("no SHA-256 in the catalog for u: {}", Error("set it")), "set it"},
  };
  for (const Case& c : cases) EXPECT_EQ(downloadFailure(c.err), c.want) << c.err.message();
}

// Debian's executable is fdfind; the link in bin is the name students type.
TEST_F(FallbackTest, LinkNameNamesTheLinkInBin) {
  adapter::LinuxAdapter host{root, "linux-amd64"};
  ToolVersion v = version;
  v.InstallMethods = {apt()};
  auto viaApt = resolver()->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_TRUE(viaApt) << viaApt.error().message();
  auto installed = host.InstallBundle(viaApt->Bundle, {});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->Symlinks, std::vector<std::string>{root + "/bin/fd"});
  EXPECT_EQ(fs::read_symlink(root + "/bin/fd"), root + "/tools/fd/9.0/bin/fdfind");
  EXPECT_EQ(test::run(root + "/bin/fd", {"-H"}).out, "fdfind -H\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/bin/fdfind")));

  // A release archive alike: its executable rg, linked as ripgrep.
  test::writeArchive(serve + "/rg.tar.gz", {test::file("bin/rg", "#!/bin/sh\necho rg\n", 0755)});
  InstallMethod m = http(server.url("/files/rg.tar.gz"), *util::sha256File(serve + "/rg.tar.gz"));
  m.BinaryName = "rg";
  m.LinkName = "ripgrep";
  Tool rg{.ID = "ripgrep", .Name = "ripgrep"};
  ToolVersion rv{.Version = "14.1", .InstallMethods = {m}};
  auto viaHTTP = resolver()->PrepareBundle(rg, rv, "linux-amd64");
  ASSERT_TRUE(viaHTTP) << viaHTTP.error().message();
  ASSERT_TRUE(host.InstallBundle(viaHTTP->Bundle, {}));
  EXPECT_EQ(fs::read_symlink(root + "/bin/ripgrep"), root + "/tools/ripgrep/14.1/bin/rg");
  EXPECT_EQ(test::run(root + "/bin/ripgrep", {}).out, "rg\n");

  // A link name that is no single path element never leaves the bin.
  adapter::Bundle bad = viaHTTP->Bundle;
  bad.LinkNames = {"../escape"};
  auto refused = host.InstallBundle(bad, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("link name"), std::string::npos) << refused.error().message();
}

// apt needs root; without it (nor a sudo that may be used) nothing is run.
TEST_F(FallbackTest, WithoutRootAptFailsAtOnce) {
  // Standard input from /dev/null: sudo may not ask on the tests' terminal.
  int saved = ::dup(STDIN_FILENO);
  int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(::dup2(devNull, STDIN_FILENO), 0);
  ::close(devNull);
  t.write("fakes/sudo", "#!/bin/sh\necho \"sudo $*\" >>" + t.sub("sudo.log") + "\nexit 1\n", 0755);
  auto r = std::make_unique<Resolver>(ResolverConfig{.Platform = "linux-amd64", .JEVRoot = root, .Logger = log});
  r->Register(std::make_unique<AptBackend>(log, std::chrono::seconds(60), /*asRoot=*/false));
  ToolVersion v = version;
  v.InstallMethods = {apt()};
  auto got = r->PrepareBundle(tool, v, "linux-amd64");
  bool lacksWithSudo = AptBackend(log, std::chrono::seconds(60), false).LacksRoot();
  t.write("fakes/sudo", "#!/bin/sh\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n", 0755);
  bool lacksWithPasswordless = AptBackend(log, std::chrono::seconds(60), false).LacksRoot();
  fs::remove(t.sub("fakes/sudo"));
  bool lacksWithout = AptBackend(log, std::chrono::seconds(60), false).LacksRoot();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "fd: only a system package (apt) is available and installing it needs root; no download method exists "
            "for linux-amd64");
  EXPECT_EQ(readFileOrEmpty(t.sub("sudo.log")), "sudo -n true\nsudo -n true\n") << "asked, never run";
  EXPECT_EQ(readFileOrEmpty(t.sub("apt.log")), "");
  EXPECT_TRUE(lacksWithSudo);
  EXPECT_FALSE(lacksWithPasswordless);
  EXPECT_TRUE(lacksWithout);
  EXPECT_FALSE(AptBackend(log, std::chrono::seconds(60), /*asRoot=*/true).LacksRoot());
}

// A throw-away data root installs no system package, and says so.
TEST_F(FallbackTest, AThrowAwayRootRefusesSystemPackagesAndSaysWhy) {
  ToolVersion v = version;
  v.InstallMethods = {apt()};
  auto got = resolver(/*bubble=*/true, "/tmp/x/.jev")->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "fd: only a system package (apt) is available, and /tmp/x/.jev is a throw-away data root (under /tmp, or "
            "a bubble), where jev installs no system packages");
  // Any other method for the platform keeps the general message.
  v.InstallMethods.push_back({.Type = "pip", .Platforms = {"linux-amd64"}});
  got = resolver(true, "/tmp/x/.jev")->PrepareBundle(tool, v, "linux-amd64");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "installer: no install method available for fd@9.0 on linux-amd64 (bubble=true)");
  EXPECT_EQ(readFileOrEmpty(t.sub("apt.log")), "");
}

}  // namespace
}  // namespace jev::installer
