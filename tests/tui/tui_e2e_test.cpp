// The terminal UI in a real terminal: tmux runs `jev` in a detached session
// of a fixed size, the test types keys and reads the screen. A catalog in
// the working directory names a one-file tool served from loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "archives.h"
#include "support.h"
#include "util/process.h"
#include "util/sha256.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree, a loopback HTTP server over `serve`, and a private tmux
// server. `start` must run before screen or keys are used, and TearDown kills the tmux server only
// if a session was started.
class TuiE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = util::process::lookPath("tmux").value_or("");
    // `lookPath` gives nothing when tmux is absent; the test is then skipped, not failed.
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    // The archive holds one executable script. The install test later runs it from the data root
    // and expects its "demo 1.0.0" line.
    writeArchive(serve + "/demo-1.0.0.tar.gz", {file("bin/demo", "#!/bin/sh\necho demo 1.0.0\n", 0755)});
    // The entry points at the local server and carries the digest of the exact archive just
    // written, so the install's SHA-256 check passes.
    dir.write("work/catalog/demo.yaml",
              "id: demo\nname: Demo\ndescription: The demo tool\ncategory: testing\nversions:\n"
              "  - version: \"1.0.0\"\n    major_version: 1\n    is_latest: true\n    install_methods:\n"
              "      - type: http\n        platforms: [linux-amd64, linux-arm64]\n"
              "        url: " +
                  server.url("/files/demo-1.0.0.tar.gz") +
                  "\n        sha256: " + *util::sha256File(serve + "/demo-1.0.0.tar.gz") + "\n");
    // A second tool with no install methods makes the count "2 tools", and its description is the
    // text the filter must hide.
    dir.write("work/catalog/other.yaml",
              "id: other\nname: Other\ndescription: Something else entirely\n"
              "versions:\n  - version: \"2.0\"\n    major_version: 2\n    is_latest: true\n");
  }
  void TearDown() override {
    // `kill-server` ends every session on this test's private socket.
    if (started_) tmux({"kill-server"});
  }

  // Runs tmux on this test's own server.
  RunResult tmux(std::vector<std::string> args) {
    // `-L` picks a socket of its own, so the user's tmux server is never touched, and `-f
    // /dev/null` keeps out any user configuration.
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    // TMUX is cleared, so the call does not count as coming from inside another tmux session.
    return run(tmux_, args, {{"TMUX", std::nullopt}});
  }
  // A session of 100x30 running `command` (through sh) in the work folder,
  // with the test's HOME and data root.
  void start(const std::string& command) {
    // HOME, JEV_HOME, TMPDIR, a minimal PATH and TERM are fixed, so the run does not depend on the
    // caller's environment. The paths are single-quoted.
    std::string env = "HOME='" + dir.sub("home") + "' JEV_HOME='" + root + "' TMPDIR='" + dir.mkdir("tmp") +
                      "' SHELL=/bin/sh PATH=/usr/bin:/bin TERM=screen ";
    // The escaped \$? is expanded by the inner sh after the command ends, printing its exit
    // status. `exec sh` then keeps the pane alive, so the status and the later shell prompt stay
    // capturable.
    RunResult r = tmux({"new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "-c", dir.sub("work"),
                        "env " + env + "PS1='SHELL> ' sh -c \"" + command + "; echo EXIT=\\$?; exec sh\""});
    // A failed assert returns only from `start`; the waits that follow then fail and show the
    // screen.
    ASSERT_EQ(r.code, 0) << r.err;
    started_ = true;
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  // Each element is a separate send-keys argument: names such as Enter, Space, Escape and C-c are
  // sent as those keys, and other strings are typed as text.
  void keys(const std::vector<std::string>& ks) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), ks.begin(), ks.end());
    tmux(args);
  }
  // Polls the screen until `ok` holds; the bound is generous, for a loaded
  // machine: this checks what appears, never how fast.
  bool waitFor(const std::function<bool(const std::string&)>& ok, const std::string& what) {
    std::string s;
    // The screen is polled every 100 ms for up to 60 s, and `s` keeps the last capture for the
    // failure message.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      if (ok(s = screen())) return true;
    }
    // The failure is not fatal, so callers wrap the call in ASSERT_TRUE to stop the test.
    ADD_FAILURE() << "waiting for " << what << "; the screen:\n" << s;
    return false;
  }
  bool waitForText(const std::string& text) {
    return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, "\"" + text + "\"");
  }

  // Members are set up in declaration order, and root, serve and server all use `dir`, so it must
  // come first.
  TempDir dir;
  std::string root = dir.sub("home/.jev");  // under /var/tmp, never /tmp: no bubble
  std::string serve = dir.mkdir("serve");
  HttpServer server{serve};
  // The process id keeps the sockets of test processes running at the same time apart.
  std::string socket_ = "jev-tui-test-" + std::to_string(::getpid());
  std::string tmux_;
  bool started_ = false;
};

TEST_F(TuiE2ETest, BrowseInstallRemoveResizeQuit) {
  start("'" + jevBinary() + "'");
  ASSERT_TRUE(waitForText("2 tools in the catalog"));
  EXPECT_NE(screen().find("Something else entirely"), std::string::npos);

  // Waiting for "/dem" makes sure all three letters have reached the filter line before the list
  // is read.
  keys({"/", "d", "e", "m"});
  ASSERT_TRUE(waitFor([](const std::string& s) { return s.find("/dem") != std::string::npos; }, "the filter line"));
  std::string narrowed = screen();
  EXPECT_NE(narrowed.find("The demo tool"), std::string::npos) << narrowed;
  EXPECT_EQ(narrowed.find("Something else"), std::string::npos) << narrowed;
  // The filter leaves only demo; Enter and i then start its install, whose progress lines must
  // show the download URL and the digest check.
  keys({"Enter", "i"});
  ASSERT_TRUE(waitForText("Installing demo: done"));
  std::string installed = screen();
  EXPECT_NE(installed.find("http: downloading " + server.url("/files/demo-1.0.0.tar.gz")), std::string::npos)
      << installed;
  EXPECT_NE(installed.find("http: SHA-256 verified"), std::string::npos) << installed;
  // Running the installed file directly shows it was unpacked with its executable mode.
  EXPECT_EQ(run(root + "/bin/demo", {}).out, "demo 1.0.0\n");

  keys({"2"});
  // Key "2" switches to the Installed tab. The newline before each match anchors the header and
  // the row at the start of a screen line.
  ASSERT_TRUE(waitFor(
      [](const std::string& s) {
        return s.find("\nID   VERSION INSTALLED AT") != std::string::npos &&
               s.find("\ndemo 1.0.0   ") != std::string::npos;
      },
      "the Installed tab"));
  keys({"r"});
  ASSERT_TRUE(waitForText("Remove demo 1.0.0? y/n"));
  keys({"y"});
  ASSERT_TRUE(waitForText("Removing demo: done"));
  EXPECT_FALSE(fs::exists(root + "/bin/demo"));
  ASSERT_TRUE(waitForText("(nothing here yet)"));

  // 50×12 is below the 60×16 the message asks for. Going back to 100×30 must bring the tabs back
  // and clear the message.
  tmux({"resize-window", "-t", "t", "-x", "50", "-y", "12"});
  ASSERT_TRUE(waitForText("terminal too small: 60x16 needed"));
  tmux({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
  ASSERT_TRUE(waitForText("1 Tools"));
  EXPECT_EQ(screen().find("terminal too small"), std::string::npos);

  keys({"q"});
  ASSERT_TRUE(waitForText("EXIT=0"));
  // The shell is back on a restored terminal: what is typed is echoed.
  keys({"echo", "Space", "back", "Enter"});
  // Prompt, echoed command and output on consecutive lines show that echo and line handling were
  // restored.
  ASSERT_TRUE(waitFor([](const std::string& s) { return s.find("SHELL> echo back\nback\n") != std::string::npos; },
                      "the shell"));
}

TEST_F(TuiE2ETest, ADyingServiceIsShownThenReportedWithStatusOne) {
  std::string fake = dir.write("fake-jev", "#!/bin/sh\nread line\necho 'Error: database on fire' >&2\nexit 2\n", 0755);
  // The fake program reads one line, then exits with status 2 and a message on stderr. The TUI is
  // pointed at it through JEV_BIN, and its own stderr goes to a file.
  start("JEV_BIN=" + fake + " '" + JEV_TUI_PATH + "' 2>" + dir.sub("err"));
  const std::string message = "the jev service stopped answering: it exited (status 2): database on fire";
  ASSERT_TRUE(waitForText(message));
  ASSERT_TRUE(waitForText("EXIT=1"));
  // The same message appears on screen, becomes exit status 1, and is the only thing written to
  // stderr.
  EXPECT_EQ(readFileOrEmpty(dir.sub("err")), message + "\n");
}

TEST_F(TuiE2ETest, CtrlCQuitsWithStatusZero) {
  start("'" + jevBinary() + "'");
  ASSERT_TRUE(waitForText("2 tools in the catalog"));
  // "?" opens the help, which names Ctrl-C. Escape closes it before C-c quits with status 0.
  keys({"?"});
  ASSERT_TRUE(waitForText("q, Ctrl-C"));
  keys({"Escape", "C-c"});
  ASSERT_TRUE(waitForText("EXIT=0"));
}

}  // namespace
}  // namespace jev::test
