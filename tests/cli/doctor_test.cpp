// `jev doctor` against what is live: the links and wrappers in bin, PATH of
// the running process, and the start-up file.
#include <gtest/gtest.h>

#include <filesystem>

#include "jev_test.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// The prefix that starts each warning line of the report.
const std::string kWarn = "  \xE2\x9A\xA0  ";
// The separator between a problem and the advice on how to mend it.
const std::string kDash = " \xE2\x80\x94 ";

// The fixture sets up a home whose .profile holds the JEV block. It can also record installed
// tools whose bin links point into tools/<id>/1.0.
class DoctorTest : public JevTest {
 protected:
  std::string home = dir.sub("home");
  std::string root = dir.sub("home/.jev");
  // bin on PATH, and the start-up file (/bin/sh's .profile) holding the block.
  Env healthy() { return {{"PATH", root + "/bin:/usr/bin:/bin"}}; }

  // The block sits between JEV start and end markers and adds root/bin to PATH. This is the
  // start-up file checked when SHELL does not name bash.
  void SetUp() override {
    dir.write("home/.profile", "\n# ===== JEV Configuration (Added 2026-01-01) =====\nexport PATH='" + root +
                                   "/bin':$PATH\n# ===== End JEV Configuration =====\n");
  }
  // Records tool `id`@1.0 with `file` as its executable bin/<id>.
  void installed(const std::string& id, const std::string& script) {
    // The executable is written under tools/<id>/1.0/bin and linked from root/bin/<id>, which
    // matches the record's install_dir and symlinks.
    std::string exe = dir.write("home/.jev/tools/" + id + "/1.0/bin/" + id, script, 0755);
    fs::create_directories(root + "/bin");
    fs::create_symlink(exe, root + "/bin/" + id);
    // Records are joined with commas, and the whole state file is rewritten on each call, so it
    // always lists every tool recorded since records was last cleared.
    records += std::string(records.empty() ? "" : ",") + R"({"tool_id":")" + id +
               R"(","version":"1.0","install_dir":")" + root + "/tools/" + id + R"(/1.0","symlinks":[")" + root +
               "/bin/" + id + R"("],"installed_at":""})";
    dir.write("home/.jev/metadata/installed.json", "{\"installed\": [" + records + "]}");
  }
  // The report's lines between the cache line and the summary, and the summary.
  std::string problems(const RunResult& r) {
    // 17 is the length of "git is available\n". When the line is missing, the whole output is
    // returned so a failure message shows everything.
    size_t git = r.out.find("git is available\n");
    return git == std::string::npos ? r.out : r.out.substr(git + 17);
  }
  // Comma-separated JSON records of the tools installed so far in this test.
  std::string records;
};

TEST_F(DoctorTest, AHealthyRootIsReady) {
  // The wrapper execs /bin/true, which exists, so its link, target and interpreter all pass.
  installed("ok", "#!/bin/sh\nexec /bin/true \"$@\"\n");
  RunResult r = jev({"doctor"}, healthy());
  EXPECT_EQ(r.code, 0) << r.err;
  // Only a blank line and the summary follow the git line, so there is no warning of any kind.
  EXPECT_EQ(problems(r), "\nSystem is ready.\n") << r.out;
}

// Each broken entry of bin is one warning that says what to run.
TEST_F(DoctorTest, EveryBrokenEntryOfBinSaysHowToMendIt) {
  // Each case breaks bin in one way and names the single warning line expected. The advice depends
  // on what is left: remove then install while the install dir exists, install alone once it is
  // gone, and rm for a link that no record owns.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"dangling link of an installed tool",
       [&] {
         installed("gone", "#!/bin/sh\n");
         fs::remove(root + "/tools/gone/1.0/bin/gone");
       },
       root + "/bin/gone points to " + root + "/tools/gone/1.0/bin/gone, which does not exist" + kDash +
           "run 'jev remove gone@1.0' and then 'jev install gone@1.0'"},
      {"install directory removed",
       [&] {
         installed("lost", "#!/bin/sh\n");
         fs::remove_all(root + "/tools/lost");
       },
       root + "/bin/lost points to " + root + "/tools/lost/1.0/bin/lost, which does not exist" + kDash +
           "run 'jev install lost@1.0'"},
      {"apt wrapper whose system executable is gone",
       [&] { installed("nmap", "#!/bin/sh\nexec '/usr/bin/no such nmap' \"$@\"\n"); },
       root + "/bin/nmap runs /usr/bin/no such nmap, which does not exist" + kDash +
           "run 'jev remove nmap@1.0' and then 'jev install nmap@1.0'"},
      {"pip wrapper whose interpreter is not on PATH",
       [&] { installed("httpie", "#!/bin/sh\nexport PYTHONPATH\nexec python-jev-none -m 'httpie' \"$@\"\n"); },
       root + "/bin/httpie runs python-jev-none, which is not found on PATH" + kDash +
           "run 'jev remove httpie@1.0' and then 'jev install httpie@1.0'"},
      {"script whose interpreter is gone", [&] { installed("venv", "#!/nonexistent/venv/bin/python3\nprint(1)\n"); },
       root + "/bin/venv is run by /nonexistent/venv/bin/python3, which does not exist" + kDash +
           "run 'jev remove venv@1.0' and then 'jev install venv@1.0'"},
      {"a link no tool owns",
       [&] {
         fs::create_directories(root + "/bin");
         fs::create_symlink(dir.sub("nowhere"), root + "/bin/stray");
       },
       root + "/bin/stray points to " + dir.sub("nowhere") + ", which does not exist" + kDash + "run 'rm " + root +
           "/bin/stray'"},
  };
  for (const Case& c : cases) {
    // The data root and the records are cleared before each case, so every case starts with only
    // the breakage it makes.
    fs::remove_all(root);
    records.clear();
    c.make();
    RunResult r = jev({"doctor"}, healthy());
    EXPECT_EQ(r.code, 0) << c.name << r.err;
    // Removing the whole install dir also leaves a record with no directory, which adds a metadata
    // warning. That case expects 2 warnings and every other case expects 1.
    std::string metadata = c.name == "install directory removed"
                               ? kWarn +
                                     "metadata has 1 orphaned record(s) \xE2\x80\x94 install dirs missing (run 'jev "
                                     "list' to review)\n"
                               : "";
    EXPECT_NE(r.out.find(metadata), std::string::npos) << c.name;
    EXPECT_EQ(problems(r), kWarn + c.want + "\n\n" + (metadata.empty() ? "1" : "2") + " warning(s) found.\n")
        << c.name << "\n"
        << r.out;
  }
}

// PATH of the running process and the start-up file are two checks.
TEST_F(DoctorTest, PathAndTheStartUpFile) {
  // The warning expected when PATH lacks root/bin but .profile adds it: a new shell will find the
  // tools, and an old one must source .profile.
  const std::string notOnPath = kWarn + "~/.jev/bin is not on the PATH jev runs with, but " + home +
                                "/.profile adds it: a new shell will find the tools" + kDash +
                                "in a shell opened before, run '. " + home + "/.profile'\n";
  // No PATH override, so the process PATH lacks root/bin while the .profile block is present. This
  // is exactly one warning.
  RunResult r = jev({"doctor"});
  EXPECT_NE(r.out.find(notOnPath), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n1 warning(s) found.\n")) << r.out;

  // With SHELL set to bash, .bashrc becomes the start-up file. It has no block and PATH lacks bin,
  // so the stronger NOT-in-PATH warning appears.
  r = jev({"doctor"}, {{"SHELL", "/bin/bash"}});  // .bashrc holds no block
  EXPECT_NE(
      r.out.find(kWarn + "~/.jev/bin is NOT in PATH" + kDash + "run 'jev install <tool>' to add it automatically\n"),
      std::string::npos)
      << r.out;

  // PATH now holds bin, so only the start-up file is at fault. The warning gives the exact export
  // line to add.
  r = jev({"doctor"}, {{"SHELL", "/bin/bash"}, {"PATH", root + "/bin:/usr/bin:/bin"}});
  EXPECT_EQ(problems(r),
            kWarn + home + "/.bashrc does not put ~/.jev/bin on PATH, so a new shell will not find the tools" + kDash +
                "add this line to it: export PATH='" + root + "/bin':$PATH\n\n1 warning(s) found.\n")
      << r.out;
  // This line has no JEV markers. It counts because the file puts root/bin on PATH, not because of
  // the block.
  dir.write("home/.bashrc", "PATH=\"" + root + "/bin:$PATH\"\n");
  r = jev({"doctor"}, {{"SHELL", "/bin/bash"}, {"PATH", root + "/bin:/usr/bin:/bin"}});
  EXPECT_TRUE(r.out.ends_with("\nSystem is ready.\n")) << "a line of the user's own counts\n" << r.out;
}

}  // namespace
}  // namespace jev::test
