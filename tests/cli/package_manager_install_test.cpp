// Tools whose catalog entry offers only a package manager, installed through
// the whole program: a stand-in apt, and the real pip with a local wheel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "jev_test.h"
#include "util/process.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// One shell script is written under both names apt-get and sudo and chooses by its own basename:
// each copy appends its name and arguments to calls.log, the sudo copy then execs the rest of its
// command so the apt-get copy runs too, and the apt-get copy writes an executable htop into sysbin
// that prints "system htop".
TEST_F(JevTest, AnAptOnlyToolInstallsAsAWrapper) {
  std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
  const std::string standIn = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>" + dir.sub("calls.log") +
                              "\n[ \"$(basename \"$0\")\" = sudo ] && exec \"$@\"\n" +
                              "printf '#!/bin/sh\\necho system htop\\n' >" + sysbin + "/htop\nchmod 755 " + sysbin +
                              "/htop\n";
  for (const char* name : {"apt-get", "sudo"}) dir.write(std::string("fakes/") + name, standIn, 0755);
  dir.write("work/catalog/htop.yaml",
            "id: htop\nname: htop\nversions:\n  - version: \"3.2\"\n    install_methods:\n"
            "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n        package: htop\n");
  // fakes comes first so these scripts shadow any real apt-get and sudo; sysbin comes next so the
  // htop they create is found on PATH; /usr/bin and /bin supply sh, basename and chmod for the
  // scripts.
  std::map<std::string, std::optional<std::string>> env = {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"}};
  RunResult r = jev({"install", "htop"}, env);
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  // Besides the installed line and the linked name, the first install into a fresh home also adds
  // ~/.jev/bin to PATH in ~/.profile and prints how to load it.
  EXPECT_EQ(r.out,
            "  \xE2\x9C\x93 htop@3.2 installed\n  Linked: htop\n"
            "Added ~/.jev/bin to PATH in ~/.profile; open a new terminal or run: . ~/.profile\n");
  // As root no sudo call is made, so only the apt-get line is logged; otherwise sudo logs its line
  // first and then execs apt-get, which logs the second.
  EXPECT_EQ(readFileOrEmpty(dir.sub("calls.log")),
            (::geteuid() == 0 ? "" : "sudo apt-get install -y htop\n") + std::string("apt-get install -y htop\n"));
  std::string root = dir.sub("home/.jev");
  // The bin entry reaches the system binary through the version's wrapper, so its output is the
  // one the apt-get script wrote.
  EXPECT_EQ(run(root + "/bin/htop", {}).out, "system htop\n");
  // The wrapper execs the absolute path of the htop found in sysbin and passes every argument on.
  EXPECT_EQ(readFileOrEmpty(root + "/tools/htop/3.2/bin/htop"), "#!/bin/sh\nexec " + sysbin + "/htop \"$@\"\n");
  EXPECT_NE(readFileOrEmpty(root + "/metadata/installed.json").find("\"method\": \"apt\""), std::string::npos);

  // Without apt-get the method is passed over and the reasons say why.
  RunResult none = jev({"install", "htop@3.2"}, {{"PATH", "/nonexistent"}, {"JEV_HOME", dir.sub("other/.jev")}});
  // A separate JEV_HOME keeps the first install's record from making this run a no-op; with no
  // apt-get on PATH the only method cannot be used, so the install fails with exit 1.
  EXPECT_EQ(none.code, 1);
  // The error lists each skipped method with its reason, indented by two spaces.
  EXPECT_NE(none.err.find("  apt: prerequisites not installed"), std::string::npos) << none.err;
}

// A child's own "WARNING" is its output, logged as information: a quiet
// install does not show it, a verbose one does.
TEST_F(JevTest, AChildsWarningStaysInTheQuietLog) {
  std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
  // This apt-get writes a WARNING line to stderr and still creates jq, so the install succeeds and
  // only the handling of the child's stderr is under test.
  dir.write("fakes/apt-get",
            "#!/bin/sh\necho 'WARNING: apt does not have a stable CLI interface.' >&2\n"
            "printf '#!/bin/sh\\necho jq\\n' >" +
                sysbin + "/jq\nchmod 755 " + sysbin + "/jq\n",
            0755);
  // A sudo that execs its arguments lets a run as non-root reach apt-get.
  dir.write("fakes/sudo", "#!/bin/sh\nexec \"$@\"\n", 0755);
  dir.write("work/catalog/jq.yaml",
            "id: jq\nname: jq\nversions:\n  - version: \"1.6\"\n    install_methods:\n"
            "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n        package: jq\n");
  std::map<std::string, std::optional<std::string>> env = {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"}};
  RunResult quiet = jev({"install", "jq"}, env);
  ASSERT_EQ(quiet.code, 0) << quiet.err << quiet.out;
  EXPECT_EQ(quiet.err.find("WARNING"), std::string::npos) << quiet.err;
  // jq is removed first so that the verbose install runs apt-get again instead of finding jq
  // already installed.
  ASSERT_EQ(jev({"remove", "jq"}, env).code, 0);
  RunResult verbose = jev({"install", "jq", "-v"}, env);
  ASSERT_EQ(verbose.code, 0) << verbose.err << verbose.out;
  EXPECT_NE(verbose.err.find("WARNING: apt does not have a stable CLI interface."), std::string::npos) << verbose.err;
}

// apt reports another version than the catalog's: the record keeps both,
// the listing shows both, and removal says the system package stays.
TEST_F(JevTest, AptSaysWhichVersionItInstalled) {
  std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
  dir.write("fakes/apt-get",
            "#!/bin/sh\nprintf '#!/bin/sh\\necho jq\\n' >" + sysbin + "/jq\nchmod 755 " + sysbin + "/jq\n", 0755);
  dir.write("fakes/sudo", "#!/bin/sh\nexec \"$@\"\n", 0755);
  // dpkg-query logs its arguments and prints a version with an epoch and a package revision; from
  // "1:1.7.1-2+b1" the record keeps "1.7.1", so both the "1:" prefix and the "-2+b1" suffix are
  // dropped.
  dir.write("fakes/dpkg-query",
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >>" + dir.sub("dpkg.log") + "\nprintf '1:1.7.1-2+b1'\n", 0755);
  // The apt package name jq-pkg differs from the tool id, so the logs show which name reaches
  // dpkg-query and the removal note.
  dir.write("work/catalog/jq.yaml",
            "id: jq\nname: jq\nversions:\n  - version: \"1.6\"\n    install_methods:\n"
            "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n        package: jq-pkg\n");
  std::map<std::string, std::optional<std::string>> env = {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"}};
  RunResult r = jev({"install", "jq"}, env);
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  // The format argument arrives with its backslash-n unexpanded, for dpkg-query to read, and the
  // query names the package, not the tool id.
  EXPECT_EQ(readFileOrEmpty(dir.sub("dpkg.log")), "-W -f=${Version}\\n jq-pkg\n");
  std::string state = readFileOrEmpty(dir.sub("home/.jev/metadata/installed.json"));
  // The record keeps the catalog's version 1.6 next to the version apt reported.
  EXPECT_NE(state.find("\"version\": \"1.6\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"system_version\": \"1.7.1\""), std::string::npos) << state;
  EXPECT_EQ(jev({"list"}, env).out,
            "Installed tools:\n\n  \xE2\x9C\x93 jq           v1.6 (apt 1.7.1)\n\nTotal: 1 packages\n");

  // Removing jq takes out only jev's copy; the system package stays and the note gives the command
  // that would remove it.
  const std::string note = "jq: the apt package jq-pkg stays installed; remove it with: sudo apt-get remove jq-pkg\n";
  RunResult removed = jev({"remove", "jq"}, env);
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removing jq@1.6...\nRemoved jq@1.6\n" + note);

  // jq is installed again so that restore has an apt tool to act on; restore with --yes prints the
  // same note after jq's line.
  ASSERT_EQ(jev({"install", "jq"}, env).code, 0);
  RunResult restored = jev({"restore", "--yes"}, env);
  EXPECT_EQ(restored.code, 0) << restored.err;
  EXPECT_NE(restored.out.find("  \xE2\x9C\x93 jq@1.6\n\n" + note), std::string::npos) << restored.out;
}

// A profile's apt tools go through one apt-get run, each tool still with
// its own line; a failing run falls back to one run per package, so each
// tool gets its own result.
TEST_F(JevTest, AProfilesAptToolsInstallInOneRun) {
  std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
  // The apt-get script logs its call, drops "install -y" with shift 2 and exits 100 if any named
  // package is "broken" before creating anything, so one bad package fails the whole batch;
  // otherwise it makes an executable per package that prints its name.
  dir.write("fakes/apt-get",
            "#!/bin/sh\necho \"apt-get $*\" >>" + dir.sub("calls.log") +
                "\nshift 2\nfor p in \"$@\"; do [ \"$p\" = broken ] && exit 100; done\n"
                "for p in \"$@\"; do printf '#!/bin/sh\\necho %s\\n' \"$p\" >" +
                sysbin + "/$p; chmod 755 " + sysbin + "/$p; done\n",
            0755);
  // A leading -n is dropped so non-interactive sudo calls still run their command.
  dir.write("fakes/sudo", "#!/bin/sh\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n", 0755);
  // These entries name no package, and the log below shows apt-get receiving the tool ids.
  for (const char* id : {"a", "b", "c", "broken"}) {
    dir.write(std::string("work/catalog/") + id + ".yaml",
              std::string("id: ") + id + "\nname: " + id +
                  "\nversions:\n  - version: \"1\"\n    install_methods:\n"
                  "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n");
  }
  dir.write("work/profiles/lab.yaml", "id: lab\nname: Lab\ndescription: d\ntools: [a, b]\n");
  dir.write("work/profiles/more.yaml", "id: more\nname: More\ndescription: d\ntools: [a, broken, c]\n");
  std::map<std::string, std::optional<std::string>> env = {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"}};

  RunResult lab = jev({"apply", "lab"}, env);
  EXPECT_EQ(lab.code, 0) << lab.err << lab.out;
  // One batched run still reports each tool on its own line.
  EXPECT_NE(lab.out.find("  OK    a@1\n  OK    b@1\n"), std::string::npos) << lab.out;
  EXPECT_EQ(readFileOrEmpty(dir.sub("calls.log")), "apt-get install -y a b\n");
  EXPECT_EQ(run(dir.sub("home/.jev/bin/b"), {}).out, "b\n");

  // The log is cleared so the next check sees only the calls made for "more".
  std::filesystem::remove(dir.sub("calls.log"));
  RunResult more = jev({"apply", "more"}, env);
  EXPECT_EQ(more.code, 1);
  // a is already installed from "lab", so it is skipped and left out of the apt-get run.
  EXPECT_NE(more.out.find("  SKIP  a@1 (already installed)\n  FAIL  broken: "), std::string::npos) << more.out;
  EXPECT_NE(more.out.find("  OK    c@1\n"), std::string::npos) << more.out;
  // The batch of broken and c exits 100, so each package is retried alone: broken fails again and
  // c succeeds, giving FAIL, OK and an overall exit code of 1.
  EXPECT_EQ(readFileOrEmpty(dir.sub("calls.log")),
            "apt-get install -y broken c\napt-get install -y broken\napt-get install -y c\n")
      << "an installed tool is not in the run";
}

// Not root and no sudo that may be used: apt is not even tried, and the
// message says why. Run as nobody when the tests run as root.
TEST_F(JevTest, WithoutRootAnAptOnlyToolFailsAtOnce) {
  std::vector<std::string> asUser;
  // As root, jev is started through setpriv with uid and gid 65534 and no supplementary groups, so
  // the root check inside jev sees a normal user.
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root and no setpriv to become nobody";
    asUser = {"--reuid=65534", "--regid=65534", "--clear-groups", jevBinary()};
  }
  // A folder nobody may write, outside the test's own (which only root may enter).
  std::string base = "/var/tmp/jev-nobody-XXXXXX";
  // mkdtemp replaces the XXXXXX inside base's own buffer, so base then names the new folder.
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  // The guard deletes the folder at scope end, also when an ASSERT returns early.
  struct Removed {
    std::string dir;
    ~Removed() { fs::remove_all(dir); }
  } removed{base};
  auto write = [&](const std::string& rel, const std::string& text, fs::perms mode) {
    fs::create_directories(fs::path(base + "/" + rel).parent_path());
    std::ofstream(base + "/" + rel) << text;
    fs::permissions(base + "/" + rel, mode);
  };
  const fs::perms exec = fs::perms(0755), plain = fs::perms(0644);
  // This sudo logs its call and always exits 1, so no use of sudo can succeed.
  write("fakes/sudo", "#!/bin/sh\necho \"sudo $*\" >>" + base + "/calls.log\nexit 1\n", exec);
  // apt-get only logs; the final check proves it was never called.
  write("fakes/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>" + base + "/calls.log\n", exec);
  write("work/catalog/fd.yaml",
        "id: fd\nname: fd\nversions:\n  - version: \"9.0\"\n    install_methods:\n"
        "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n        package: fd-find\n"
        "        binary_name: fdfind\n        link_name: fd\n",
        plain);
  fs::create_directories(base + "/home");
  if (::geteuid() == 0) {
    // Every entry is handed to 65534 so the lowered process can write home, the log and TMPDIR;
    // lchown changes links themselves, and the folder itself is changed separately because the
    // iterator does not yield its root.
    for (const auto& entry : fs::recursive_directory_iterator(base))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
  }
  // HOME, JEV_HOME and TMPDIR all point inside base, so the lowered process never needs the test's
  // own folder.
  std::map<std::string, std::optional<std::string>> env = {{"HOME", base + "/home"},
                                                           {"JEV_HOME", base + "/home/.jev"},
                                                           {"TMPDIR", base},
                                                           {"PATH", base + "/fakes:/usr/bin:/bin"}};
  std::string program = jevBinary();
  // asUser already holds the setpriv options followed by jev's path, so appending the command
  // arguments completes either form of the call.
  if (!asUser.empty()) program = "/usr/bin/setpriv";
  asUser.insert(asUser.end(), {"install", "fd"});
  // The working directory is base/work, where catalog/fd.yaml was written.
  RunResult r = run(program, asUser, jevEnv(env), "", base + "/work");
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  // The message is matched only up to "linux-", so the test holds on either architecture.
  EXPECT_NE(r.err.find("fd: only a system package (apt) is available and installing it needs root; no download "
                       "method exists for linux-"),
            std::string::npos)
      << r.err;
  // The only call is the sudo -n probe; after it fails, apt-get is not run.
  EXPECT_EQ(readFileOrEmpty(base + "/calls.log"), "sudo -n true\n") << "asked, apt-get never run";
}

// The real pip, offline: a wheel with a console script made here.
class RealPipTest : public JevTest {
 protected:
  // The wheel file name follows the wheel convention of name, version, Python tag, ABI tag and
  // platform tag.
  std::string wheel = dir.sub("hellojev-1.0-py3-none-any.whl");
  // Makes the wheel and its catalog entry with `python`.
  void makeWheel(const std::string& python) {
    // The Python code zips a package whose main prints a line, the metadata and WHEEL files, a
    // console script hellojev pointing at hellojev:main, and a RECORD listing every file, itself
    // included, with empty hash and size fields.
    RunResult made = run(python, {"-c", R"(
import sys, zipfile
files = {
    "hellojev/__init__.py": "def main():\n    print('hello from pip')\n",
    "hellojev-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: hellojev\nVersion: 1.0\n",
    "hellojev-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: jev-test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    "hellojev-1.0.dist-info/entry_points.txt": "[console_scripts]\nhellojev = hellojev:main\n",
}
files["hellojev-1.0.dist-info/RECORD"] = "".join(k + ",,\n" for k in files) + "hellojev-1.0.dist-info/RECORD,,\n"
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, text in files.items():
        z.writestr(name, text)
)",
                                  wheel});
    ASSERT_EQ(made.code, 0) << made.err;
    // The pip method's package is the wheel's absolute path, so pip installs from the local file.
    dir.write("work/catalog/hellojev.yaml",
              "id: hellojev\nname: hello\nversions:\n  - version: \"1.0\"\n    install_methods:\n"
              "      - type: pip\n        platforms: [linux-amd64, linux-arm64]\n        package: " +
                  wheel + "\n");
  }
  // PIP_NO_INDEX keeps pip off any package index and the version check is turned off, so installs
  // use only the local wheel; PYENV_ROOT is copied when set so pyenv shims found on PATH keep
  // working.
  std::map<std::string, std::optional<std::string>> pipEnv(const std::string& path) {
    std::map<std::string, std::optional<std::string>> env = {
        {"PATH", path}, {"PIP_NO_INDEX", "1"}, {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
    if (const char* pyenv = std::getenv("PYENV_ROOT")) env["PYENV_ROOT"] = pyenv;
    return env;
  }
  std::string versionDir() { return dir.sub("home/.jev/tools/hellojev/1.0"); }
};

// A virtual environment of its own, and bin links straight at its script.
TEST_F(RealPipTest, TheToolRunsFromItsVirtualEnvironment) {
  auto pip = util::process::lookPath("pip3");
  auto python = util::process::lookPath("python3");
  if (!pip || !python) GTEST_SKIP() << "no pip3 or python3 on this machine";
  makeWheel(*python);
  // PATH holds the folders of the pip3 and python3 found, plus /usr/bin and /bin.
  std::string path =
      fs::path(*pip).parent_path().string() + ":" + fs::path(*python).parent_path().string() + ":/usr/bin:/bin";
  // The test is skipped when python3 cannot import venv and ensurepip, which the virtual
  // environment needs.
  if (run(*python, {"-c", "import venv, ensurepip"}, pipEnv(path)).code != 0) GTEST_SKIP() << "no venv module";
  RunResult r = jev({"install", "-v", "hellojev"}, pipEnv(path));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("pip: installing " + wheel + " into the virtual environment " + versionDir() + "/venv"),
            std::string::npos)
      << r.err;
  // The bin entry is a symlink straight to the venv's script, with no wrapper between.
  EXPECT_EQ(fs::read_symlink(dir.sub("home/.jev/bin/hellojev")), versionDir() + "/venv/bin/hellojev");
  // The venv's python3 link is absolute, so the script runs whatever the caller's PATH or working
  // directory.
  EXPECT_TRUE(fs::path(fs::read_symlink(versionDir() + "/venv/bin/python3")).is_absolute());
  // Run without the PATH of the install: the environment needs nothing of it.
  RunResult ran = run(dir.sub("home/.jev/bin/hellojev"), {}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(ran.out, "hello from pip\n") << ran.err;
  RunResult removed = jev({"remove", "hellojev"}, pipEnv(path));
  EXPECT_EQ(removed.code, 0) << removed.err;
  // Removal deletes the whole version folder, venv included.
  EXPECT_FALSE(fs::exists(versionDir()));
}

// Without the venv module, Debian's pip3 puts a --prefix install under
// local/: the wrapper finds it there.
TEST_F(RealPipTest, WithoutVenvDebiansPrefixInstallRuns) {
  if (!fs::exists("/usr/bin/pip3") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no Debian pip3";
  std::string fakes = dir.mkdir("fakes");
  // Only "python3 -m venv" fails, with exit 1; every other call goes to /usr/bin/python3, forcing
  // the fallback to a --prefix install.
  dir.write("fakes/python3", "#!/bin/sh\n[ \"$1 $2\" = \"-m venv\" ] && exit 1\nexec /usr/bin/python3 \"$@\"\n", 0755);
  makeWheel("/usr/bin/python3");
  std::string path = fakes + ":/usr/bin:/bin";
  RunResult r = jev({"install", "-v", "hellojev"}, pipEnv(path));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("pip: python3 -m venv failed (exit status 1); installing with --prefix"), std::string::npos)
      << r.err;
  // Under the prefix the script is not in bin/, so jev writes a wrapper that finds it elsewhere.
  EXPECT_NE(r.err.find("pip: binary hellojev not in bin/, creating wrapper script"), std::string::npos) << r.err;
  RunResult ran = run(dir.sub("home/.jev/bin/hellojev"), {}, {{"PATH", path}});
  EXPECT_EQ(ran.out, "hello from pip\n") << ran.err;
}

}  // namespace
}  // namespace jev::test
