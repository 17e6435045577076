// The package-manager backends against stand-ins put first on PATH under the
// real commands' names, the wrapper bundles they pack, and the runner that
// logs a child's output.
#include "installer/package_managers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "archives.h"
#include "installer/http_backend.h"
#include "support.h"
#include "util/process.h"

namespace jev::installer {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

// One script for every stand-in: it logs its name and arguments, prints a
// line on each stream, then does what FAKE_MODE says and installs a file
// where the real program would.
const char* const kStandIn = R"(#!/bin/sh
name=$(basename "$0")
{ printf '%s' "$name"; for a in "$@"; do printf ' %s' "$a"; done; printf '\n'; } >>"$FAKE_LOG"
[ "$name" = sudo ] && exec "$@"
if [ "$name $1" = "brew list" ]; then [ -n "$FAKE_SYSVER" ] && echo "$FAKE_EXE $FAKE_SYSVER"; exit 0; fi
echo "$name: working on it"
echo "$name: a warning" >&2
case "$FAKE_MODE" in
  fail) exit 3 ;;
  explain)
    for i in 1 2 3 4 5; do echo "$name: detail $i" >&2; done
    printf '%s: could not choose a version of cargo to run \033[31m\n' "$name" >&2; echo "ignored" ; exit 1 ;;
  hang) sleep 60 & echo $! >"$FAKE_LOG.helper"; sleep 60 ;;
esac
case "$name" in
  apt-get|brew)
    printf '#!/bin/sh\necho system %s\n' "$FAKE_EXE" >"$FAKE_SYSBIN/$FAKE_EXE"
    chmod 755 "$FAKE_SYSBIN/$FAKE_EXE" ;;
  python3)
    [ -n "$FAKE_NO_VENV" ] && { echo "No module named venv" >&2; exit 1; }
    mkdir -p "$3/bin"
    cp "$0" "$3/bin/pip" ;;
  pip3|pip)
    if [ "$2" != --prefix ]; then
      dest=$(dirname "$0")
      printf '#!/bin/sh\necho venv script\n' >"$dest/$FAKE_EXE"; chmod 755 "$dest/$FAKE_EXE"; exit 0
    fi
    echo "PYTHONUSERBASE=$PYTHONUSERBASE" >>"$FAKE_LOG"
    mkdir -p "$3/lib/python3/site-packages/mod"
    if [ -n "$FAKE_SCRIPT" ]; then printf '#!/bin/sh\necho pip script\n' >"$3/bin/$FAKE_EXE"; chmod 755 "$3/bin/$FAKE_EXE"; fi ;;
  cargo)
    mkdir -p "$3/bin"
    if [ -z "$FAKE_NO_BIN" ]; then
      printf '#!/bin/sh\necho cargo %s\n' "$FAKE_EXE" >"$3/bin/$FAKE_EXE"
      chmod 755 "$3/bin/$FAKE_EXE"
      ln -s "$FAKE_EXE" "$3/bin/alias"
    fi ;;
esac
)";

// PATH holds only the fake scripts, sysbin, where the fakes "install" executables, and tools, so
// no real package manager can answer. The FAKE_* variables steer kStandIn; FAKE_MODE starts unset,
// so the script takes its normal path. Declaration order matters: fakes, sysbin and tools must
// exist before the PATH guard is built from them.
class PackageManagerTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string fakes = t.mkdir("fakes");
  std::string sysbin = t.mkdir("sysbin");
  std::string root = t.mkdir("root");
  std::string log = t.sub("calls.log");
  // Only the stand-ins and the few tools they use: no real package manager
  // on this machine can answer in their place.
  std::string tools = t.mkdir("tools");
  EnvGuard path{"PATH", fakes + ":" + sysbin + ":" + tools};
  EnvGuard fakeLog{"FAKE_LOG", log};
  EnvGuard fakeSysbin{"FAKE_SYSBIN", sysbin};
  EnvGuard fakeExe{"FAKE_EXE", "demo"};
  EnvGuard fakeMode{"FAKE_MODE", std::nullopt};
  std::shared_ptr<test::LinesLogger> logger = std::make_shared<test::LinesLogger>();
  Tool tool{.ID = "demo", .Name = "Demo"};
  ToolVersion version{.Version = "1.0"};
  // The version directory the backends use while installing. The tests expect it to be gone
  // afterwards, whether the install succeeded or failed.
  std::string dir = root + "/tools/demo/1.0";

  // python3 is not among the fakes, so pip finds no venv module unless a test writes one. The real
  // utilities the scripts call are linked from /usr/bin, or from /bin when /usr/bin lacks them.
  void SetUp() override {
    for (const char* name : {"apt-get", "sudo", "brew", "pip3", "pip", "cargo"}) {
      t.write(std::string("fakes/") + name, kStandIn, 0755);
    }
    for (const char* name : {"basename", "dirname", "cp", "mkdir", "chmod", "ln", "sleep", "stty"}) {
      std::string real = fs::exists(std::string("/usr/bin/") + name) ? "/usr/bin/" : "/bin/";
      fs::create_symlink(real + name, tools + "/" + name);
    }
  }
  // Splits the call log on '\n'. Any trailing text without a line end is dropped, and a missing
  // log gives no lines.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::string text = test::readFileOrEmpty(log);
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }
  bool logged(const std::string& line) {
    auto lines = logger->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Compares the archive entry by entry in its stored order: name, type, mode and content. A count
  // mismatch stops the comparison before indexing.
  static void expectEntries(const std::string& archive, const std::vector<test::ArchiveEntry>& want) {
    auto got = test::readArchive(archive);
    ASSERT_EQ(got.size(), want.size()) << archive;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].type, want[i].type) << got[i].name;
      EXPECT_EQ(got[i].mode, want[i].mode) << got[i].name;
      EXPECT_EQ(got[i].data, want[i].data) << got[i].name;
    }
  }
};

TEST_F(PackageManagerTest, AptAndBrewWrapTheSystemExecutable) {
  struct Case {
    std::unique_ptr<Backend> backend;
    std::vector<std::string> calls;  // the last ones
  } cases[] = {
      {std::make_unique<AptBackend>(logger),
       {::geteuid() == 0 ? "apt-get install -y demo" : "sudo apt-get install -y demo"}},
      {std::make_unique<BrewBackend>(logger), {"brew install demo", "brew list --versions demo"}},
  };
  for (Case& c : cases) {
    std::string type = c.backend->Type();
    // The log is removed so that calls() holds only this case's calls, and only the last calls are
    // compared, since earlier ones (such as sudo's own line) come first.
    fs::remove(log);
    ASSERT_TRUE(c.backend->Available());
    auto got = c.backend->PrepareBundle(tool, version, {.Type = type, .DataDirs = {"share"}}, root);
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::string> made = calls();
    ASSERT_GE(made.size(), c.calls.size());
    EXPECT_EQ(std::vector<std::string>(made.end() - static_cast<long>(c.calls.size()), made.end()), c.calls);
    const adapter::Bundle& b = got->Bundle;
    EXPECT_EQ(b.Method, type);
    EXPECT_EQ(b.Binaries, std::vector<std::string>{"demo"});
    EXPECT_TRUE(b.Verified);
    EXPECT_EQ(b.DataDirs, std::vector<std::string>{"share"});
    EXPECT_TRUE(b.ArchivePath.ends_with("/demo-1.0.tar.gz")) << b.ArchivePath;
    // libarchive's tar writer ends directory names with "/".
    expectEntries(b.ArchivePath, {test::dir("bin/", 0755),
                                  test::file("bin/demo", "#!/bin/sh\nexec " + sysbin + "/demo \"$@\"\n", 0755)});
    EXPECT_FALSE(fs::exists(dir)) << "the version directory is packed and gone";
    EXPECT_TRUE(logged(type + ": installing package demo"));
    EXPECT_TRUE(logged(type + ": demo installed at " + sysbin + "/demo"));
    EXPECT_TRUE(logged((type == "apt" ? "apt-get" : "brew") + std::string(": a warning"))) << "standard error too";
    std::string tmpDir = fs::path(b.ArchivePath).parent_path();
    // Cleanup removes the temporary directory that holds the archive.
    got->Cleanup();
    EXPECT_FALSE(fs::exists(tmpDir));
  }
}

TEST_F(PackageManagerTest, FailuresLeaveNoVersionDirectory) {
  AptBackend apt(logger);
  // The fake then installs "something-else", so demo is never found after a successful apt run.
  EnvGuard otherExe{"FAKE_EXE", "something-else"};
  auto missing = apt.PrepareBundle(tool, version, {.Type = "apt", .Package = "demo-pkg"}, root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "apt: binary \"demo\" not found in PATH after install: no executable demo on PATH");
  // Exit status 3 from the fake is reported with the standard-error line. pip's message names
  // pip3, the command it actually ran.
  EnvGuard failing{"FAKE_MODE", "fail"};
  auto failed = apt.PrepareBundle(tool, version, {.Type = "apt"}, root);
  EXPECT_EQ(failed.error().message(), "apt: install demo: exit status 3: apt-get: a warning");
  CargoBackend cargo(logger);
  EXPECT_EQ(cargo.PrepareBundle(tool, version, {.Type = "cargo"}, root).error().message(),
            "cargo: install demo: exit status 3: cargo: a warning");
  PipBackend pip(logger);
  EXPECT_EQ(pip.PrepareBundle(tool, version, {.Type = "pip"}, root).error().message(),
            "pip: install demo: exit status 3: pip3: a warning");
  EXPECT_FALSE(fs::exists(dir));
}

// The package manager's own reason is kept: the last five lines it wrote
// to standard error, terminal-safe, after the exit status.
TEST_F(PackageManagerTest, FailuresCarryTheLastLinesOfStandardError) {
  // The fake writes "a warning", five detail lines, then a line with an escape byte, and exits 1.
  // Only the last five standard-error lines are kept, joined by "; ", so "a warning" and detail 1
  // drop out. The escape byte is shown as \x1b, and "ignored" on standard output never appears.
  EnvGuard explaining{"FAKE_MODE", "explain"};
  CargoBackend cargo(logger);
  auto failed = cargo.PrepareBundle(tool, version, {.Type = "cargo"}, root);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "cargo: install demo: exit status 1: cargo: detail 2; cargo: detail 3; cargo: detail 4; cargo: detail 5; "
            "cargo: could not choose a version of cargo to run \\x1b[31m");
}

// A package name goes to the package manager as one argument: one that an
// option or a local path would be read from never gets there.
TEST_F(PackageManagerTest, PackageNamesAreChecked) {
  AptBackend apt(logger);
  // A leading "./", "/" or "-", or a space, is refused before any command runs.
  for (const char* bad : {"./tools/helper.deb", "/tmp/x.deb", "-oDebug::pkgProblemResolver=1", "a b", "--reinstall"}) {
    auto got = apt.PrepareBundle(tool, version, {.Type = "apt", .Package = bad}, root);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "apt: refusing package name \"" + std::string(bad) + "\"");
  }
  PipBackend pip(logger);
  EXPECT_EQ(pip.PrepareBundle(tool, version, {.Type = "pip", .Package = "-e."}, root).error().message(),
            "pip: refusing package name \"-e.\"");
  EXPECT_TRUE(calls().empty()) << "no package manager ran";
  // pip, unlike apt, accepts an absolute wheel path. For cargo, a method without Package falls
  // back to the tool's ID.
  EXPECT_TRUE(packageName(tool, {.Type = "pip", .Package = "/wheels/demo-1.0-py3-none-any.whl"}, "pip"));
  EXPECT_EQ(*packageName(tool, {.Type = "cargo"}, "cargo"), "demo");
}

// After an update, jev's own link is first on PATH: the wrapper must point
// at the system executable, never back at that link.
// Debian puts some tools in /usr/sbin (john, hping3, arp-scan, lynis),
// which a user's PATH often lacks.
TEST_F(PackageManagerTest, AnExecutableInSbinIsFoundOffPath) {
  if (!fs::exists("/usr/sbin/ldconfig")) GTEST_SKIP() << "no /usr/sbin/ldconfig here";
  // The fixture's PATH has no /usr/sbin, so finding ldconfig there shows that findInstalled
  // searches beyond PATH.
  auto found = findInstalled("ldconfig", root);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, "/usr/sbin/ldconfig");
  auto missing = findInstalled("no-such-tool-anywhere", root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no executable no-such-tool-anywhere on PATH");
}

TEST_F(PackageManagerTest, TheDataRootsBinIsNotWhereTheExecutableIsLookedFor) {
  // This script would exec itself. With root/bin first on PATH, the wrapper must still name
  // sysbin/demo; entry 1 is bin/demo, after bin/.
  t.write("root/bin/demo", "#!/bin/sh\nexec " + root + "/bin/demo\n", 0755);
  EnvGuard binFirst{"PATH", root + "/bin:" + fakes + ":" + sysbin + ":" + tools};
  BrewBackend brew(logger);
  auto got = brew.PrepareBundle(tool, version, {.Type = "brew"}, root);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(test::readArchive(got->Bundle.ArchivePath)[1].data, "#!/bin/sh\nexec " + sysbin + "/demo \"$@\"\n");
  got->Cleanup();
}

TEST_F(PackageManagerTest, PipInstallsIntoTheVersionDirectory) {
  PipBackend pip(logger);
  ASSERT_TRUE(pip.Available());
  EXPECT_EQ(pip.pipCmd(), "pip3");
  // No python3 is on PATH, so pip installs with --prefix. The fake's second logged line shows that
  // PYTHONUSERBASE was set to the version directory.
  auto fallback = pip.PrepareBundle(tool, version, {.Type = "pip", .Package = "demo-tools"}, root);
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"pip3 install --prefix " + dir + " demo-tools", "PYTHONUSERBASE=" + dir}));
  auto entries = test::readArchive(fallback->Bundle.ArchivePath);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"bin/", "bin/demo", "lib/", "lib/python3/", "lib/python3/site-packages/",
                                             "lib/python3/site-packages/mod/"}));
  // The fake created no bin/demo, so the wrapper runs the package as a module.
  EXPECT_EQ(entries[1].data, pipWrapper(dir, "demo"));
  EXPECT_EQ(entries[1].mode, 0755u);
  EXPECT_TRUE(logged("pip: binary demo not in bin/, creating wrapper script"));
  fallback->Cleanup();

  // Its own script names the system's python, which would not find the
  // prefix's packages: it runs behind the wrapper. With pip3 gone, pip runs.
  fs::remove(fakes + "/pip3");
  fs::remove(log);
  EnvGuard script{"FAKE_SCRIPT", "1"};
  EXPECT_EQ(pip.pipCmd(), "pip");
  auto own = pip.PrepareBundle(tool, version, {.Type = "pip"}, root);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(calls()[0], "pip install --prefix " + dir + " demo");
  std::map<std::string, std::string> packed;
  for (const auto& e : test::readArchive(own->Bundle.ArchivePath)) packed[e.name] = e.data;
  EXPECT_EQ(packed["bin/demo"], pipWrapper(dir, "demo", dir + "/libexec/demo"));
  EXPECT_EQ(packed["libexec/demo"], "#!/bin/sh\necho pip script\n");
  own->Cleanup();
}

// With a venv module, the package goes into <version>/venv through that
// environment's own pip, and bin links straight at its script.
TEST_F(PackageManagerTest, PipMakesAVirtualEnvironmentAtTheFinalPath) {
  t.write("fakes/python3", kStandIn, 0755);
  // The leftover file is not among the packed names, so the version directory is emptied before
  // the install.
  t.write("root/tools/demo/1.0/left-over", "from a killed install");
  PipBackend pip(logger);
  auto got = pip.PrepareBundle(tool, version, {.Type = "pip", .Package = "demo-tools"}, root);
  ASSERT_TRUE(got) << got.error().message();
  // The second call is the venv's own pip, the copy of the fake at venv/bin/pip. It gets no
  // --prefix and writes demo next to itself.
  EXPECT_EQ(calls(), (std::vector<std::string>{"python3 -m venv " + dir + "/venv", "pip install demo-tools"}));
  EXPECT_EQ(got->Bundle.BinSubdir, "venv/bin");
  EXPECT_EQ(got->Bundle.Binaries, std::vector<std::string>{"demo"});
  std::vector<std::string> names;
  for (const auto& e : test::readArchive(got->Bundle.ArchivePath)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"venv/", "venv/bin/", "venv/bin/demo", "venv/bin/pip"}));
  EXPECT_FALSE(fs::exists(dir));

  // Until the install is over, another install of the tool is refused.
  auto second = pip.PrepareBundle(tool, version, {.Type = "pip"}, root);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "pip: another jev is installing demo right now; try again when it is done");
  got->Cleanup();

  // A package without a script of that name runs as a module with the
  // environment's interpreter.
  EnvGuard otherExe{"FAKE_EXE", "other"};
  // FAKE_EXE is now "other", so the venv gains no demo script. Entry 2, after venv/ and venv/bin/,
  // is a wrapper that runs the module with venv/bin/python3.
  auto module = pip.PrepareBundle(tool, version, {.Type = "pip"}, root);
  ASSERT_TRUE(module) << module.error().message();
  auto entries = test::readArchive(module->Bundle.ArchivePath);
  ASSERT_EQ(entries[2].name, "venv/bin/demo");
  EXPECT_EQ(entries[2].data, "#!/bin/sh\nexec " + dir + "/venv/bin/python3 -m demo \"$@\"\n");
  module->Cleanup();

  // Without the venv module: today's --prefix install.
  EnvGuard noVenv{"FAKE_NO_VENV", "1"};
  fs::remove(log);
  auto fallback = pip.PrepareBundle(tool, version, {.Type = "pip"}, root);
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(calls()[1], "pip3 install --prefix " + dir + " demo");
  EXPECT_EQ(fallback->Bundle.BinSubdir, "");
  EXPECT_TRUE(
      logged("pip: python3 -m venv failed (exit status 1: python3: a warning; No module named venv); "
             "installing with --prefix"));
  fallback->Cleanup();
}

// The installed state as the engine would hand it over: fixed answers, and
// the versions asked about.
class FakeState : public InstalledState {
 public:
  // Entries have the form "<id>@<version>". A set broken error makes every IsRecorded call fail,
  // and asked lists every query, the failing ones included.
  std::vector<std::string> recorded;  // "<id>@<version>"
  std::optional<Error> broken;
  std::vector<std::string> asked;
  Result<bool> IsRecorded(const std::string& id, const std::string& version) override {
    // The query is recorded before the broken check, so a failed read is counted too.
    asked.push_back(id + "@" + version);
    if (broken) return fail(*broken);
    return std::find(recorded.begin(), recorded.end(), id + "@" + version) != recorded.end();
  }
};

// Another jev may finish installing the version between the engine's check
// and the tool lock: its recorded directory is kept, never cleared away. The
// backend asks the state it was given, and a state it cannot read stops it too.
TEST_F(PackageManagerTest, PipNeverClearsARecordedInstall) {
  t.write("fakes/python3", kStandIn, 0755);
  // The recorded install's file must survive both refusals, and no command may run in either case.
  std::string kept = t.write("root/tools/demo/1.0/venv/bin/demo", "#!/bin/sh\n", 0755);
  auto state = std::make_shared<FakeState>();
  state->recorded = {"demo@1.0"};
  PipBackend pip(logger, kPipTimeout, state);
  auto got = pip.PrepareBundle(tool, version, {.Type = "pip"}, root);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "pip: demo@1.0 was installed by another jev meanwhile");
  EXPECT_EQ(state->asked, std::vector<std::string>{"demo@1.0"});
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(calls().empty());

  state->recorded.clear();
  state->broken = Error("state: locked");
  got = pip.PrepareBundle(tool, version, {.Type = "pip"}, root);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "pip: check installed state: state: locked");
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(calls().empty());
}

// The fallback wrapper finds a prefix install wherever the system's pip put
// it: lib/ or local/lib/, site-packages or dist-packages.
TEST_F(PackageManagerTest, ThePrefixWrapperFindsEveryPackagesDirectory) {
  // The wrapper tries lib/ site, lib/ dist, local/ site and local/ dist in that order, and
  // prepends each directory it finds. The local dist-packages directory therefore comes first,
  // then lib's site-packages, then the caller's /mine.
  for (const char* sub : {"lib/python3.11/site-packages", "local/lib/python3.11/dist-packages"}) {
    fs::create_directories(dir + "/" + sub);
  }
  t.write("fakes/python3", "#!/bin/sh\necho \"$PYTHONPATH|$*\"\n", 0755);
  std::string wrapper = t.write("wrapper", pipWrapper(dir, "demo", dir + "/local/bin/demo"), 0755);
  EnvGuard pythonPath{"PYTHONPATH", "/mine"};
  test::RunResult r = test::run(wrapper, {"a b"});
  EXPECT_EQ(r.out, dir + "/local/lib/python3.11/dist-packages:" + dir + "/lib/python3.11/site-packages:/mine|" + dir +
                       "/local/bin/demo a b\n")
      << r.err;
}

TEST_F(PackageManagerTest, AptAndBrewRecordTheVersionTheyInstalled) {
  // The fake dpkg-query fails unless FAKE_SYSVER is set, and otherwise prints "1:<version>-3+b1";
  // for 2.1.0 the upstream part is 2.1.0. For brew, kStandIn's "brew list" branch prints "demo
  // <version>".
  t.write("fakes/dpkg-query",
          "#!/bin/sh\nprintf 'dpkg-query %s\\n' \"$*\" >>\"$FAKE_LOG\"\n[ -n \"$FAKE_SYSVER\" ] || exit 1\n"
          "printf '1:%s-3+b1' \"$FAKE_SYSVER\"\n",
          0755);
  struct Case {
    std::shared_ptr<Backend> backend;
    std::optional<std::string> reported;
    std::string want;
  } cases[] = {
      {std::make_shared<AptBackend>(logger), "2.1.0", "2.1.0"},
      {std::make_shared<AptBackend>(logger), std::nullopt, ""},  // the query fails: the install stands
      {std::make_shared<BrewBackend>(logger), "2.1.0", "2.1.0"},
      {std::make_shared<BrewBackend>(logger), std::nullopt, ""},
  };
  for (Case& c : cases) {
    EnvGuard reported{"FAKE_SYSVER", c.reported};
    fs::remove(log);
    auto got = c.backend->PrepareBundle(tool, version, {.Type = c.backend->Type()}, root);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Bundle.SystemVersion, c.want) << c.backend->Type();
    // The version query is the last call in both cases, including when it finds nothing.
    EXPECT_EQ(calls().back(),
              c.backend->Type() == "apt" ? "dpkg-query -W -f=${Version}\\n demo" : "brew list --versions demo");
    got->Cleanup();
  }
}

// A profile's apt and Homebrew tools: one run of each package manager for
// all their packages, then each tool only wrapped; when that run fails,
// every package gets a run, and a result, of its own. A tool tried through
// http first is not in the run.
TEST_F(PackageManagerTest, OneRunForManyPackagesFallsBackPackageByPackage) {
  // Installs an executable per package; a run naming "broken" fails whole.
  const char* const batchStandIn = R"(#!/bin/sh
name=$(basename "$0")
{ printf '%s' "$name"; for a in "$@"; do printf ' %s' "$a"; done; printf '\n'; } >>"$FAKE_LOG"
[ "$name $1" = "brew list" ] && exit 1
shift; [ "$name" = apt-get ] && shift
for p in "$@"; do [ "$p" = broken ] && exit 100; done
for p in "$@"; do printf '#!/bin/sh\necho %s\n' "$p" >"$FAKE_SYSBIN/$p"; chmod 755 "$FAKE_SYSBIN/$p"; done
exit 0
)";
  // The batch fake writes one executable per package. A run naming "broken" exits 100, and "brew
  // list" always fails, so no brew version is found.
  for (const char* name : {"apt-get", "brew"}) t.write(std::string("fakes/") + name, batchStandIn, 0755);
  // Every method gets linux-amd64, the platform the resolver is asked for.
  auto toolOf = [](const std::string& id, std::vector<InstallMethod> methods) {
    for (InstallMethod& m : methods) m.Platforms = {"linux-amd64"};
    return Tool{.ID = id, .Versions = {{.Version = "1", .InstallMethods = std::move(methods)}}};
  };
  struct Case {
    std::vector<std::string> ids;
    MethodType type;
    std::vector<std::string> wantCalls;
    std::vector<bool> wantInstalled;
  } cases[] = {
      {{"a", "b", "c"}, "apt", {"apt-get install -y a b c"}, {true, true, true}},
      {{"a", "broken", "c"},
       "apt",
       {"apt-get install -y a broken c", "apt-get install -y a", "apt-get install -y broken", "apt-get install -y c"},
       {true, false, true}},
      {{"a", "b"}, "brew", {"brew install a b", "brew list --versions a", "brew list --versions b"}, {true, true}},
  };
  for (const Case& c : cases) {
    fs::remove(log);
    Resolver r({.Platform = "linux-amd64", .JEVRoot = root, .Logger = logger});
    // asRoot is true, so apt-get runs without sudo in the expected calls.
    r.Register(std::make_unique<AptBackend>(logger, kAptTimeout, /*asRoot=*/true));
    r.Register(std::make_unique<BrewBackend>(logger));
    r.Register(std::make_unique<HTTPBackend>(logger));
    std::vector<Tool> profile;
    for (const std::string& id : c.ids) profile.push_back(toolOf(id, {{.Type = c.type}}));
    // The web tool lists http first, at an address that takes no connection (port 1). No expected
    // call names it, so it is kept out of the run.
    profile.push_back(toolOf("web", {{.Type = "http", .URL = "http://127.0.0.1:1/web.tgz"}, {.Type = c.type}}));
    std::vector<BatchItem> items;
    // The items point into profile, so profile must not change size after this loop.
    for (const Tool& each : profile) items.push_back({.Tool = &each, .Version = &each.Versions[0]});
    // After the run, each tool is only wrapped. When the joint run fails, one run per package
    // follows: a and c install, broken does not.
    r.installBatch(items, "linux-amd64");
    for (size_t i = 0; i < c.ids.size(); ++i) {
      auto got = r.PrepareBundle(profile[i], profile[i].Versions[0], "linux-amd64");
      EXPECT_EQ(got.has_value(), c.wantInstalled[i]) << c.ids[i];
      if (got && got->Cleanup) got->Cleanup();
    }
    EXPECT_EQ(calls(), c.wantCalls);
  }
}

// The epoch before ':' and the revision after the last '-' are dropped ("0.10-1-2" gives
// "0.10-1"), whitespace is trimmed, and only the first line counts. +dfsg, +ds and +repack
// suffixes are cut, but +git20230101 stays. brewListVersion takes the first version after the
// name, or "" when there is none.
TEST(SystemVersionTest, TheUpstreamPartOfWhatThePackageManagerSays) {
  struct {
    std::string_view in, want;
  } debian[] = {
      {"1:2.6.1-3+b1", "2.6.1"},
      {"2.6.1-3", "2.6.1"},
      {"1.7.1", "1.7.1"},
      {"2:9.0.1378-2", "9.0.1378"},
      {"1.0~rc1-1", "1.0~rc1"},
      {"0.10-1-2", "0.10-1"},
      {"  3.2-1\n", "3.2"},
      {"", ""},
      {"7.93+dfsg1-1", "7.93"},
      {"2:1.3.2+ds1-1", "1.3.2"},
      {"1:7.2+dfsg-7+deb12u18+b3", "7.2"},
      {"1.6-2.1\n1.6-2.1\n", "1.6"},  // two architectures installed
      {"1.0+repack-2", "1.0"},
      {"4.0+git20230101-1", "4.0+git20230101"},
  };
  for (auto c : debian) EXPECT_EQ(upstreamVersion(c.in), c.want) << c.in;
  EXPECT_EQ(brewListVersion("jq 1.7.1\n"), "1.7.1");
  EXPECT_EQ(brewListVersion("jq 1.6 1.7.1\n"), "1.6");
  EXPECT_EQ(brewListVersion("jq\n"), "");
  EXPECT_EQ(brewListVersion(""), "");
}

TEST_F(PackageManagerTest, CargoPacksItsTreeLinksIncluded) {
  CargoBackend cargo(logger);
  auto got = cargo.PrepareBundle(tool, version, {.Type = "cargo", .Package = "demo-rs"}, root);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(calls(), std::vector<std::string>{"cargo install --root " + dir + " demo-rs"});
  // bin/alias is packed as a symbolic link to demo, not as a copy.
  expectEntries(got->Bundle.ArchivePath, {test::dir("bin/", 0755), test::symlink("bin/alias", "demo"),
                                          test::file("bin/demo", "#!/bin/sh\necho cargo demo\n", 0755)});
  EXPECT_TRUE(logged("cargo: demo-rs compiled and installed"));
  got->Cleanup();

  // Without the executable, the stat error is reported and the version directory is removed.
  EnvGuard noBin{"FAKE_NO_BIN", "1"};
  auto missing = cargo.PrepareBundle(tool, version, {.Type = "cargo"}, root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cargo: expected binary " + dir + "/bin/demo not found after install: stat " +
                                           dir + "/bin/demo: no such file or directory");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PackageManagerTest, ATimeOutEndsTheWholeGroup) {
  // In hang mode the fake starts a background sleep, writes its process id to calls.log.helper,
  // and then sleeps 60 s itself.
  EnvGuard hang{"FAKE_MODE", "hang"};
  CargoBackend cargo(logger, std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  auto got = cargo.PrepareBundle(tool, version, {.Type = "cargo"}, root);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cargo: install demo: timed out after 300ms: cargo: a warning");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The stand-in's helper (which held the output pipes too) went with it.
  pid_t helper = std::stoi(test::readFileOrEmpty(log + ".helper"));
  bool gone = false;
  // Polls for up to 200 × 10 ms = 2 s. kill with signal 0 only tests whether the process exists.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(helper, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "helper " << helper << " still running";
}

// A binary_name that climbs out of the version directory: refused by every
// backend before anything runs or is written, an existing file there kept.
TEST_F(PackageManagerTest, HostileBinaryNamesWriteNothing) {
  std::string victim = t.write("x", "#!/bin/sh\necho original\n", 0755);
  const std::string name = "../../../../../x";
  // The directory is t/root/tools/demo/1.0. From its bin/, five ".." steps climb through bin, 1.0,
  // demo, tools and root, back to t, so the name lands on t/x.
  ASSERT_EQ(fs::weakly_canonical(dir + "/bin/" + name), fs::path(victim)) << "the name reaches the victim";
  std::unique_ptr<Backend> backends[] = {std::make_unique<PipBackend>(logger), std::make_unique<AptBackend>(logger),
                                         std::make_unique<BrewBackend>(logger), std::make_unique<CargoBackend>(logger)};
  for (auto& backend : backends) {
    std::string type = backend->Type();
    auto got = backend->PrepareBundle(tool, version, {.Type = type, .BinaryName = name}, root);
    ASSERT_FALSE(got) << type;
    EXPECT_EQ(got.error().message(), type + ": invalid binary_name \"" + name + "\": must be a single path element");
    // stageWrapperBundle refuses the name too when called directly.
    auto staged = stageWrapperBundle(tool, version, {.Type = type, .BinaryName = name}, root, sysbin + "/demo", type);
    EXPECT_FALSE(staged) << type;
  }
  EXPECT_TRUE(calls().empty()) << "no package manager ran";
  EXPECT_EQ(test::readFileOrEmpty(victim), "#!/bin/sh\necho original\n");
  EXPECT_FALSE(fs::exists(root + "/tools"));
}

// sudo as the password prompt asks: on the terminal (/dev/tty), and only
// with -n when there is none, where it fails at once.
const char* const kSudo = R"(#!/bin/sh
{ printf 'sudo'; for a in "$@"; do printf ' %s' "$a"; done; printf '\n'; } >>"$FAKE_LOG"
if [ "$1" = -n ]; then echo "sudo: a password is required" >&2; exit 1; fi
[ -n "$FAKE_SILENT" ] && stty -echo </dev/tty
printf 'Password: ' >/dev/tty
IFS= read -r answer </dev/tty || exit 1
echo "$answer" >"$FAKE_LOG.answer"
exec "$@"
)";

TEST_F(PackageManagerTest, WithoutATerminalSudoFailsAtOnce) {
  t.write("fakes/sudo", kSudo, 0755);
  // Standard input from /dev/null, even when the tests run on a terminal.
  int saved = ::dup(STDIN_FILENO);
  int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(::dup2(devNull, STDIN_FILENO), 0);
  ::close(devNull);
  AptBackend apt(logger, std::chrono::seconds(60), /*asRoot=*/false);
  auto started = std::chrono::steady_clock::now();
  auto got = apt.PrepareBundle(tool, version, {.Type = "apt"}, root);
  auto took = std::chrono::steady_clock::now() - started;
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "apt: install demo: sudo needs a password and there is no terminal to ask for it (run jev from a "
            "terminal): exit status 1: sudo: a password is required");
  // Both sudo calls carry -n, so the password prompt is never reached.
  EXPECT_EQ(calls(), (std::vector<std::string>{"sudo -n apt-get install -y demo", "sudo -n true"}));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// On a pseudo-terminal, in a child process that leads its session as a
// shell would: sudo gets the terminal's foreground, reads the answer typed
// there, and the terminal comes back afterwards, also after a time-out with
// echo turned off; the handover hook (the spinner's) sees both moves.
TEST_F(PackageManagerTest, OnATerminalSudoAsksThere) {
  t.write("fakes/sudo", kSudo, 0755);
  int master = -1;
  // forkpty puts the child in its own session with the pseudo-terminal as its controlling
  // terminal. The child cannot use gtest assertions, so each failed check sets a bit in its exit
  // status.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string moves;
    util::process::setTerminalHandoverHook([&](bool giving) { moves += giving ? "give " : "take "; });
    auto ours = [] { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); };
    int code = 0;
    auto answered =
        AptBackend(logger, std::chrono::seconds(60), false).PrepareBundle(tool, version, {.Type = "apt"}, root);
    if (!answered) {
      std::fprintf(stderr, "%s\n", answered.error().message().c_str());
      code |= 1;
    }
    if (!ours()) code |= 2;
    ::setenv("FAKE_SILENT", "1", 1);
    auto silent =
        AptBackend(logger, std::chrono::milliseconds(500), false).PrepareBundle(tool, version, {.Type = "apt"}, root);
    // The parent types only once, so this second prompt, with echo off, gets no answer and must
    // time out.
    if (silent || silent.error().message() != "apt: install demo: timed out after 500ms") {
      std::fprintf(stderr, "%s\n", silent ? "no error" : silent.error().message().c_str());
      code |= 4;
    }
    termios modes{};
    if (!ours() || ::tcgetattr(STDIN_FILENO, &modes) != 0 || (modes.c_lflag & ECHO) == 0) code |= 8;
    // Each install is expected to hand the terminal over once and take it back once.
    if (moves != "give take give take ") code |= 16;
    ::_exit(code);
  }
  std::string seen;
  bool typed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the child and its terminal are gone
    seen.append(buf, size_t(n));
    // The answer is typed at the first prompt only, and typed records that the whole write
    // succeeded.
    if (!typed && seen.find("Password: ") != std::string::npos) {
      typed = ::write(master, "hunter2\n", 8) == 8;
    }
  }
  ::close(master);
  // After the deadline the child is killed, so the waitpid below cannot block forever.
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw)) << seen;
  EXPECT_EQ(WEXITSTATUS(raw), 0) << "failed checks (bits): " << WEXITSTATUS(raw) << "\n" << seen;
  EXPECT_TRUE(typed) << seen;
  EXPECT_EQ(test::readFileOrEmpty(log + ".answer"), "hunter2\n");
  // The third call is the second run's sudo, which never got past the read.
  EXPECT_EQ(calls(), (std::vector<std::string>{"sudo apt-get install -y demo", "apt-get install -y demo",
                                               "sudo apt-get install -y demo"}));
}

TEST(WrapperTest, PathsAreQuotedForTheShellOnlyWhenTheyNeedIt) {
  // A plain path is left unquoted. The odd path is single-quoted, with each ' written as '\'', so
  // $( ) stays text.
  EXPECT_EQ(execWrapper("/usr/bin/nmap"), "#!/bin/sh\nexec /usr/bin/nmap \"$@\"\n");
  EXPECT_EQ(execWrapper("/opt/my tools/it's/$(touch pwned)"),
            "#!/bin/sh\nexec '/opt/my tools/it'\\''s/$(touch pwned)' \"$@\"\n");
  // The quoted prefix is followed by an unquoted pattern, so the shell still expands python3*.
  const std::string dirs =
      "#!/bin/sh\nfor d in '/r/it'\\''s'/lib/python3*/site-packages '/r/it'\\''s'/lib/python3*/dist-packages "
      "'/r/it'\\''s'/local/lib/python3*/site-packages '/r/it'\\''s'/local/lib/python3*/dist-packages; do\n"
      "  [ -d \"$d\" ] && PYTHONPATH=\"$d${PYTHONPATH:+:$PYTHONPATH}\"\ndone\nexport PYTHONPATH\n";
  EXPECT_EQ(pipWrapper("/r/it's", "demo"), dirs + "exec python3 -m demo \"$@\"\n");
  EXPECT_EQ(pipWrapper("/r/it's", "demo", "/r/it's/local/bin/demo"),
            dirs + "exec python3 '/r/it'\\''s/local/bin/demo' \"$@\"\n");

  // Run it: the odd path is executed as the path it is, and nothing else runs.
  test::TempDir t;
  std::string odd = t.mkdir("my tools/it's/$(touch pwned)") + "/prog";
  t.write("my tools/it's/$(touch pwned)/prog", "#!/bin/sh\necho ran \"$1\"\n", 0755);
  std::string wrapper = t.write("wrapper", execWrapper(odd), 0755);
  // The wrapper runs in t's folder; if pwned were created there, the $( ) would have been
  // executed.
  test::RunResult r = test::run(wrapper, {"arg"}, {}, "", t.path());
  EXPECT_EQ(r.out, "ran arg\n");
  EXPECT_FALSE(fs::exists(t.sub("pwned")));
}

TEST(RunWithLoggerTest, BothStreamsLongLinesTimeOutsAndStartFailures) {
  test::LinesLogger log;
  ASSERT_TRUE(
      runWithLogger({"/bin/sh", "-c", "for i in $(seq 1 300); do echo out$i; echo err$i >&2; done; printf last"}, {},
                    std::chrono::seconds(30), log));
  auto lines = log.lines();
  // 300 lines per stream plus "last", which has no line end, make 601.
  EXPECT_EQ(lines.size(), 601u);
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with("out")) out.push_back(l);
  }
  ASSERT_EQ(out.size(), 300u);
  EXPECT_EQ(out[299], "out300") << "each stream in its own order";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "last"), lines.end()) << "a last line without a line end";

  test::LinesLogger longLog;
  // The 3,000,000-byte line exceeds the 1 MiB limit, so standard output is logged no further.
  // "after" is missing, while standard error's "fine" still arrives, and the notice comes last.
  ASSERT_TRUE(runWithLogger(
      {"/bin/sh", "-c", "echo before; head -c 3000000 /dev/zero | tr '\\0' a; echo; echo after; echo fine >&2"}, {},
      std::chrono::seconds(30), longLog));
  auto longLines = longLog.lines();
  EXPECT_NE(std::find(longLines.begin(), longLines.end(), "before"), longLines.end());
  EXPECT_EQ(std::find(longLines.begin(), longLines.end(), "after"), longLines.end()) << "the stream's lines end there";
  EXPECT_NE(std::find(longLines.begin(), longLines.end(), "fine"), longLines.end()) << "the other stream goes on";
  EXPECT_EQ(longLines.back(), "sh: an output line over 1 MiB was cut; the rest of that stream was not logged");

  test::LinesLogger none;
  // The background sleep keeps the pipes open. The call still ends at 200 ms, and the line printed
  // before that is kept.
  auto slow =
      runWithLogger({"/bin/sh", "-c", "sleep 60 & echo started; wait"}, {}, std::chrono::milliseconds(200), none);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "timed out after 200ms");
  EXPECT_EQ(none.lines(), std::vector<std::string>{"started"});

  // An absolute path that cannot start and a bare name missing from PATH give different messages.
  auto missing = runWithLogger({"/nonexistent/pkg-tool", "install"}, {}, std::chrono::seconds(1), none);
  EXPECT_EQ(missing.error().message(), "cannot start /nonexistent/pkg-tool: no such file or directory");
  EnvGuard path{"PATH", "/nonexistent"};
  EXPECT_EQ(runWithLogger({"cargo"}, {}, std::chrono::seconds(1), none).error().message(),
            "cannot run \"cargo\": it is not on PATH; install it or add its directory to PATH");
}

}  // namespace
}  // namespace jev::installer
