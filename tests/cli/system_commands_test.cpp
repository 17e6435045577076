// restore, doctor, serve and bubble, end to end against the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "archives.h"
#include "jev_test.h"
#include "util/json.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// Serves two hashed archives whose catalog entries are marked bubble_compatible, so tests install
// real tools from a local server.
class SystemCommandsTest : public JevTest {
 protected:
  // Declared before server, so it is initialised first and the server starts with an existing
  // folder.
  std::string serveDir = dir.mkdir("serve");
  HttpServer server{serveDir};
  // The fake home that holds the start-up files; root is the data root inside it.
  std::string home = dir.sub("home");
  std::string root = dir.sub("home/.jev");

  void SetUp() override {
    // Each archive holds one script under bin/ that echoes its id, so running the installed link
    // shows which tool answered.
    for (const char* id : {"alpha", "beta"}) {
      std::string archive = std::string(id) + ".tar.gz";
      writeArchive(serveDir + "/" + archive,
                   {file(std::string("bin/") + id, "#!/bin/sh\necho " + std::string(id) + "\n", 0755)});
      dir.write(
          std::string("work/catalog/") + id + ".yaml",
          std::string("id: ") + id + "\nname: " + id + "\nversions:\n  - version: \"1.0\"\n    install_methods:\n" +
              "      - type: http\n        platforms: [linux-amd64, linux-arm64]\n        bubble_compatible: true\n"
              "        url: " +
              server.url("/files/" + archive) + "\n        sha256: " + *util::sha256File(serveDir + "/" + archive) +
              "\n");
    }
  }
  // Every file below `top` (except the data root) with its content.
  std::map<std::string, std::string> snapshot(const std::string& top) {
    std::map<std::string, std::string> files;
    // Keys are paths in a sorted map, so two snapshots compare equal regardless of the walk's
    // order.
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      // The data root is skipped without descending into it, since restore is expected to change
      // it.
      if (it->path() == root) {
        it.disable_recursion_pending();
        continue;
      }
      // Only file contents are recorded; directories themselves are not.
      if (it->is_regular_file()) files[it->path()] = readFileOrEmpty(it->path());
    }
    return files;
  }
};

// Answers that are yes, empty, no, or a word beginning with Y all abort with exit 0, and the
// installed tool stays.
TEST_F(SystemCommandsTest, RestoreAsksFirst) {
  ASSERT_EQ(jev({"install", "alpha"}).code, 0);
  const std::string prompt =
      "This will remove all JEV-managed tools from your system.\n"
      "The download cache will be kept. Dotfile backups will not be touched.\nContinue? [y/N] ";
  for (const char* answer : {"yes\n", "\n", "", "n\n", " Yy\n"}) {
    // run feeds the answer to standard input.
    RunResult r = run(jevBinary(), {"restore"}, jevEnv(), answer, cwd);
    EXPECT_EQ(r.code, 0) << answer;
    EXPECT_EQ(r.out, prompt + "Aborted.\n") << answer;
  }
  EXPECT_TRUE(fs::exists(root + "/bin/alpha"));
  // -o serves as restore's short form; here the first word of the answer is a lone Y, with spaces
  // before it and text after it, and restore proceeds.
  RunResult r = run(jevBinary(), {"-o"}, jevEnv(), "  Y extra\n", cwd);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, prompt +
                       "Restoring system to clean state...\nRemoved 1 tool(s):\n  \xE2\x9C\x93 alpha@1.0\n"
                       "\nDone. JEV has been reset to a clean state.\n");
}

// Everything jev installed goes; the start-up file keeps the user's own
// lines byte for byte, and nothing else outside the data root changes.
TEST_F(SystemCommandsTest, RestoreAfterInstallsAndDotfiles) {
  // Mixed line endings and no final newline mean any rewrite of the user's lines would show in a
  // byte comparison.
  const std::string own = "# my profile\nexport EDITOR=vi\r\nalias ll='ls -l'";  // no final line end
  dir.write("home/.profile", own);
  dir.write("work/dots/aliases.sh", "alias gs='git status'\n");
  ASSERT_EQ(jev({"install", "alpha"}).code, 0);
  ASSERT_EQ(jev({"install", "beta"}).code, 0);
  // The mapped dotfile lands in home, outside the data root, and the snapshot comparison below
  // expects restore to leave it in place.
  ASSERT_EQ(jev({"config", "install", "--map", "aliases.sh:.bash_aliases", "dots"}).code, 0);
  std::string profileAfterInstall = readFileOrEmpty(home + "/.profile");
  ASSERT_TRUE(profileAfterInstall.starts_with(own)) << profileAfterInstall;
  // Taken after every install, so the comparison checks only what restore changes.
  auto before = snapshot(dir.path());

  RunResult r = jev({"restore", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Restoring system to clean state...\nRemoved 2 tool(s):\n  \xE2\x9C\x93 alpha@1.0\n  \xE2\x9C\x93 beta@1.0\n"
      "\nDone. JEV has been reset to a clean state.\n");
  EXPECT_TRUE(fs::is_empty(root + "/tools"));
  EXPECT_TRUE(fs::is_empty(root + "/bin"));
  EXPECT_EQ(jev({"list"}).out, "No tools installed.\nUse 'jev list --all' to see available tools.\n");
  EXPECT_EQ(snapshot(dir.path()), before) << "nothing outside the data root changed";
  EXPECT_TRUE(readFileOrEmpty(home + "/.profile").starts_with(own));

  // A second restore finds nothing to remove and still ends with Done.
  r = jev({"restore", "-y"});
  EXPECT_EQ(
      r.out,
      "Restoring system to clean state...\nNo tools were installed.\n\nDone. JEV has been reset to a clean state.\n");
}

TEST_F(SystemCommandsTest, RestoreReportsWhatItCouldNotRemove) {
  // The record's install directory lies outside the data root; restore warns about it instead of
  // deleting it and fails overall.
  dir.mkdir("outside/tool");
  dir.write(
      "home/.jev/metadata/installed.json",
      R"({"installed": [{"tool_id": "evil", "version": "1", "install_dir": ")" + dir.sub("outside/tool") + R"("}]})");
  RunResult r = jev({"restore", "--yes"});
  EXPECT_EQ(r.code, 1) << "a restore that could not remove everything fails";
  EXPECT_TRUE(
      r.out.starts_with("Restoring system to clean state...\nNo tools were removed.\n\n1 warning(s):\n  "
                        "\xE2\x9A\xA0 remove evil@1: "))
      << r.out;
  EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.ends_with("Error: restore incomplete: 1 error(s), listed above\n")) << r.err;
  EXPECT_TRUE(fs::exists(dir.sub("outside/tool")));
}

// Runs jev with `args` in a private mount namespace where the data root is
// mounted read-only; code 77 when no such namespace can be made here.
RunResult runOnReadOnlyRoot(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& root, const std::string& outDir) {
  std::string binary = jevBinary();
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  // execve needs null-terminated arrays of mutable char pointers; these point into argv and
  // envCopy, which live until the child has exec'd.
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (std::string& e : envCopy) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string out = outDir + "/out", err = outDir + "/err";
  // The fork lets the child change its own mount namespace without affecting the test process.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Makes a new mount namespace, stops mount events propagating back, bind-mounts the data root
    // onto itself, then remounts that bind read-only; any failure exits 77, which the caller
    // treats as a skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(77);
    }
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input comes from /dev/null and output goes to files that the parent reads after the
    // child exits; 78 and 79 mark redirect and exec failures.
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(78);
    ::execve(binary.c_str(), cargv.data(), cenv.data());
    ::_exit(79);
  }
  RunResult r;
  r.code = waitExit(pid);
  r.out = readFileOrEmpty(out);
  r.err = readFileOrEmpty(err);
  return r;
}

// On a data root that cannot be written restore removes nothing, and says
// so: no "Done.", no "No tools were installed.", status 1.
TEST_F(SystemCommandsTest, RestoreOnAReadOnlyDataRootFails) {
  ASSERT_EQ(jev({"install", "alpha"}).code, 0);
  std::string outDir = dir.mkdir("ro-out");
  // The first pass has a tool installed; the second runs after a writable restore emptied the
  // root; both must fail the same way when the root is read-only.
  for (bool withTools : {true, false}) {
    if (!withTools) {
      ASSERT_EQ(jev({"restore", "--yes"}).code, 0);
    }
    RunResult r = runOnReadOnlyRoot({"restore", "--yes"}, environFor(jevEnv()), root, outDir);
    if (r.code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r.code, 1) << "with tools: " << withTools << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "Restoring system to clean state...\n") << withTools;
    EXPECT_NE(r.err.find("Error: restore failed: engine: restore: metadata: lock "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(": read-only file system\n")) << r.err;
    // The tool link survives only in the pass that had it installed, since nothing can be removed.
    EXPECT_EQ(fs::exists(root + "/bin/alpha"), withTools);
  }
}

TEST_F(SystemCommandsTest, Doctor) {
  const std::string header = "JEV System Health Check\n========================\n\n";
  // Ready: bin on PATH, and on the PATH of new shells too.
  dir.write("home/.profile", "export PATH=\"" + root + "/bin:$PATH\"\n");
  // With bin both on the process PATH and in .profile, every check passes.
  RunResult r = jev({"doctor"}, {{"PATH", root + "/bin:/usr/bin:/bin"}});
  EXPECT_EQ(r.code, 0) << r.err;
  // The platform line depends on the machine, so it is cut out of the output by position and
  // spliced into every expectation.
  const std::string platform = r.out.substr(header.size(), r.out.find('\n', header.size()) + 1 - header.size());
  EXPECT_TRUE(platform.starts_with("  \xE2\x9C\x93  Platform: linux-")) << platform;
  const std::string metadataOK = "  \xE2\x9C\x93  metadata OK (0 tool(s) installed)\n";
  const std::string emptyCache = "  \xE2\x9C\x93  Cache: " + root + "/cache (0 B)\n";
  const std::string git = "  \xE2\x9C\x93  git is available\n";
  EXPECT_EQ(r.out, header + platform + "  \xE2\x9C\x93  ~/.jev/bin is in PATH\n" + metadataOK + emptyCache + git +
                       "\nSystem is ready.\n");

  r = jev({"doctor"});
  EXPECT_EQ(r.out, header + platform +
                       "  \xE2\x9A\xA0  ~/.jev/bin is NOT in PATH \xE2\x80\x94 run 'jev install <tool>' to add it "
                       "automatically\n" +
                       metadataOK + emptyCache + git + "\n1 warning(s) found.\n");

  // After an install the start-up file holds the PATH block.
  fs::remove(home + "/.profile");
  ASSERT_EQ(jev({"install", "alpha"}).code, 0);
  // Deleting the version directory leaves a metadata record and a bin link that point at nothing;
  // doctor must report both.
  fs::remove_all(root + "/tools/alpha/1.0");
  // -d serves as doctor's short form; PATH holds only an empty folder, so neither git nor the data
  // root's bin is on it.
  r = jev({"-d"}, {{"PATH", dir.mkdir("no-git")}});
  EXPECT_EQ(r.code, 0);
  // The download, the list of downloads and the parsed catalog the install
  // left in the cache.
  size_t cacheSize = fs::file_size(root + "/cache/alpha/1.0/alpha.tar.gz");
  for (const auto& e : fs::directory_iterator(root + "/cache")) {
    if (e.is_regular_file() && (e.path().extension() == ".bin" || e.path().filename() == ".jev-downloads"))
      cacheSize += e.file_size();
  }
  // This process's PATH lacks bin, though new shells will have it; the
  // link into the removed directory is named with its mend.
  EXPECT_EQ(
      r.out,
      header + platform + "  \xE2\x9A\xA0  ~/.jev/bin is not on the PATH jev runs with, but " + home +
          "/.profile adds it: a new shell will find the tools \xE2\x80\x94 in a shell opened before, run '. " + home +
          "/.profile'\n"
          "  \xE2\x9A\xA0  metadata has 1 orphaned record(s) \xE2\x80\x94 install dirs missing (run 'jev list' "
          "to review)\n"
          "  \xE2\x9C\x93  Cache: " +
          root + "/cache (" + util::formatBytes(static_cast<int64_t>(cacheSize)) +
          ")\n"
          "  \xE2\x9A\xA0  git not found in PATH (required for dotfiles)\n"
          "  \xE2\x9A\xA0  " +
          root + "/bin/alpha points to " + root + "/tools/alpha/1.0/bin/alpha, which does not exist \xE2\x80\x94 " +
          "run 'jev install alpha@1.0'\n\n4 warning(s) found.\n");

  // A truncated metadata file does not fail doctor: it exits 0 and shows the load error as a
  // warning.
  dir.write("home/.jev/metadata/installed.json", "{");
  r = jev({"doctor"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("  \xE2\x9A\xA0  metadata: could not load (engine: list installed records: "), std::string::npos)
      << r.out;
}

// Whether process `pid` still runs (a zombie waiting for its parent does not).
bool running(pid_t pid) {
  // The state letter follows the last closing parenthesis and a space; searching from the end
  // copes with a command name that contains parentheses, and a missing stat file counts as not
  // running.
  std::string stat = readFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// SIGTERM and SIGHUP (the terminal UI quitting, the terminal closing) end
// the service's children before the service goes: a package manager or git
// leads a process group of its own, which the signal never reaches.
TEST_F(SystemCommandsTest, ServeEndsItsChildrenWhenSignalled) {
  // The git script starts a background sleep, writes its own id and the sleep's id, and renames
  // the marker into place so the reader never sees half a file; wait keeps the script alive.
  dir.write("fakes/git",
            "#!/bin/sh\nsleep 60 &\necho $$ $! >\"$GIT_MARKER.tmp\"\nmv \"$GIT_MARKER.tmp\" \"$GIT_MARKER\"\nwait\n",
            0755);
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::string marker = dir.sub("git-" + std::to_string(sig));
    std::vector<std::string> env;
    // Unset values from jevEnv become empty assignments here.
    for (auto& [name, value] : jevEnv({{"PATH", dir.sub("fakes") + ":/usr/bin:/bin"}, {"GIT_MARKER", marker}})) {
      env.push_back(name + "=" + value.value_or(""));
    }
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = jevBinary(), serve = "serve", stdio = "--stdio";
    argv = {program.data(), serve.data(), stdio.data(), nullptr};
    int in[2];
    // O_CLOEXEC keeps the write end out of the child, so closing it here is the only end of input
    // the service sees.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir.sub("serve.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.sub("serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Starts the service in the test's working directory, so it sees the catalog there.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // A dotfiles scan makes the service run git, which resolves to the script above through PATH.
    std::string request = R"({"jsonrpc":"2.0","id":1,"method":"engine.dotfiles.scan","params":{"repo_url":"o/dots"}})"
                          "\n";
    ASSERT_TRUE(::write(in[1], request.data(), request.size()) == ssize_t(request.size()));
    // Waits up to 30 seconds, 3000 steps of 10 ms, for the marker that shows git and its helper
    // are running.
    for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string pids = readFileOrEmpty(marker);
    ASSERT_FALSE(pids.empty()) << readFileOrEmpty(dir.sub("serve.err"));
    ::kill(pid, sig);
    int raw = 0;
    // Reaps the service so that its exit status can be checked.
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ::close(in[1]);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << "the service dies of the signal, as it would have";
    // The marker holds two ids separated by a space: the git script's and then the background
    // sleep's.
    pid_t git = std::stoi(pids), helper = std::stoi(pids.substr(pids.find(' ') + 1));
    // Gives the children up to 5 seconds, 500 steps of 10 ms, to end.
    for (int i = 0; i < 500 && (running(git) || running(helper)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running(git)) << "git " << git << " outlived the service";
    EXPECT_FALSE(running(helper)) << "its helper " << helper << " outlived the service";
    ::kill(-git, SIGKILL);
  }
}

TEST_F(SystemCommandsTest, ServeAnswersEveryLineWithJSON) {
  RunResult bare = jev({"serve"});
  EXPECT_EQ(bare.code, 1);
  EXPECT_TRUE(bare.err.ends_with("Error: jev serve currently requires --stdio\n")) << bare.err;
  // Empty input ends the service at once with exit 0 and no output.
  RunResult empty = run(jevBinary(), {"serve", "--stdio"}, jevEnv(), "", cwd);
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "");

  // Four requests, one per line, each answered in order.
  std::string script = R"({"jsonrpc":"2.0","id":1,"method":"engine.jevRoot"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":"engine.installTool","params":{"tool_id":"alpha"}})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":3,"method":"engine.installed"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":4,"method":"engine.binaryPath","params":{"tool_id":"alpha"}})"
                       "\n";
  RunResult r = run(jevBinary(), {"serve", "--stdio"}, jevEnv(), script, cwd);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<util::json::Json> lines;
  // Splits the output at newlines; any text after the last newline is ignored.
  for (size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto doc = util::json::parse(r.out.substr(start, nl - start));
    ASSERT_TRUE(doc) << "not JSON: " << r.out.substr(start, nl - start);
    lines.push_back(*doc);
  }
  // Four replies plus at least one log notification.
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], util::json::Json::parse(R"({"jsonrpc":"2.0","id":1,"result":")" + root + "\"}"));
  // The install's log lines come as notifications, before its result.
  size_t i = 1;
  // Lines without an id are notifications; each must be a log line, and all of them come before
  // the install's reply.
  for (; i < lines.size() && !lines[i].contains("id"); ++i) EXPECT_EQ(lines[i]["method"], "log");
  EXPECT_GE(i, 2u) << "at least one log notification";
  // The last notification before the reply is the install's own completion line.
  EXPECT_EQ(lines[i - 1]["params"]["line"], "installed alpha@1.0 into " + root + "/tools/alpha/1.0");
  ASSERT_EQ(lines[i]["id"], 2);
  EXPECT_EQ(lines[i]["result"]["InstallDir"], root + "/tools/alpha/1.0") << lines[i].dump();
  EXPECT_EQ(lines[i + 1]["result"][0]["tool_id"], "alpha");
  EXPECT_EQ(lines[i + 2]["result"], root + "/tools/alpha/1.0/bin/alpha");
  // The backends' lines reach the client too, not the service's standard error.
  EXPECT_NE(r.out.find(R"("params":{"line":"http: downloading )"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("http: downloading"), std::string::npos) << r.err;
}

TEST_F(SystemCommandsTest, ServeEndsOnALineOverTheLimit) {
  std::string script = R"({"jsonrpc":"2.0","id":1,"method":"engine.platform"})"
                       "\n" +
                       std::string(5 << 20, 'x') + "\n";
  RunResult r = run(jevBinary(), {"serve", "--stdio"}, jevEnv(), script, cwd);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with(R"({"jsonrpc":"2.0","id":1,"result":"linux-)")) << r.out;
  EXPECT_NE(r.err.find("Error: serve: read: "), std::string::npos) << r.err;
}

// A bubble shell gets its own data root, first on PATH; installs inside it
// never reach the real data root or the real start-up file, and the root is
// gone when the shell ends.
TEST_F(SystemCommandsTest, BubbleSession) {
  // The real data root's metadata, whatever it holds after list, is recorded so the bubble's
  // effect on it can be compared.
  ASSERT_EQ(jev({"list"}).code, 0);  // the real data root, with nothing installed
  std::string realState = readFileOrEmpty(root + "/metadata/installed.json");
  std::string tmp = dir.mkdir("bubbles");
  // The script runs as the session's shell: it prints the bubble's environment, then installs a
  // tool and runs it by name.
  dir.write("shell.sh",
            "#!/bin/sh\necho \"home=$JEV_HOME\"\necho \"ps1=$PS1\"\necho \"path=$PATH\"\n" + jevBinary() +
                " install alpha >/dev/null 2>&1 && alpha\n",
            0755);
  RunResult r = jev({"bubble"}, {{"SHELL", dir.sub("shell.sh")}, {"TMPDIR", tmp}, {"PS1", "$ "}});
  EXPECT_EQ(r.code, 0) << r.err;
  // 24 is the length of the first line's prefix before the bubble path.
  std::string bubble = r.out.substr(24, r.out.find('\n') - 24);
  EXPECT_TRUE(bubble.starts_with(tmp + "/jev-bubble-")) << r.out;
  // PS1 gains a prefix, and PATH begins with the bubble's bin ahead of the rest.
  EXPECT_EQ(r.out, "Bubble session started: " + bubble + "\nJEV_HOME=" + bubble +
                       "\nAll tools will be installed here. Type 'exit' to destroy the bubble.\n\n" + "home=" + bubble +
                       "\nps1=[jev-bubble] $ \npath=" + bubble + "/bin:/usr/bin:/bin\nalpha\n" +
                       "\nDestroying bubble: " + bubble + "\nBubble destroyed. Back to normal.\n");
  EXPECT_FALSE(fs::exists(bubble));
  EXPECT_EQ(readFileOrEmpty(root + "/metadata/installed.json"), realState);
  EXPECT_FALSE(fs::exists(root + "/bin/alpha"));
  EXPECT_FALSE(fs::exists(home + "/.profile")) << "the install inside found its bin on PATH: no start-up file written";
}

// A bubble is a bubble wherever the temporary directory lies: an install in
// it whose PATH lacks the bubble's bin never writes a start-up file, and a
// method that is not bubble-compatible (a system package) is never used.
TEST_F(SystemCommandsTest, BubbleOutsideTmpNeverTouchesStartUpFilesOrTheSystem) {
  // The only install method is a system package, which a bubble must refuse.
  dir.write("work/catalog/sys.yaml",
            "id: sys\nname: sys\nversions:\n  - version: \"1.0\"\n    install_methods:\n"
            "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n        package: sys\n");
  std::string calls = dir.sub("calls");
  for (const char* pm : {"apt-get", "sudo"}) {
    // Scripts named after the package tools log any call, so the calls file must never appear.
    dir.write(std::string("fakebin/") + pm, "#!/bin/sh\necho \"$0 $*\" >> " + calls + "\n", 0755);
  }
  std::string tmp = dir.mkdir("bubbles");  // not under /tmp/
  // The shell sets its own PATH without the bubble's bin, installs both tools, then runs the first
  // by its full path.
  dir.write("shell.sh",
            "#!/bin/sh\nPATH=" + dir.sub("fakebin") + ":/usr/bin:/bin\n" + jevBinary() + " install alpha\n" +
                jevBinary() + " install sys\n\"$JEV_HOME/bin/alpha\"\n",
            0755);
  RunResult r = jev({"bubble"}, {{"SHELL", dir.sub("shell.sh")}, {"TMPDIR", tmp}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nalpha\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sys: only a system package (apt) is available, and "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" is a throw-away data root (under /tmp, or a bubble), where jev installs no system packages"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(calls)) << readFileOrEmpty(calls);
  // None of these start-up files may be created.
  for (const char* rc : {".profile", ".bashrc", ".zshrc", ".config/fish/conf.d/jev.fish"}) {
    EXPECT_FALSE(fs::exists(home + "/" + rc)) << rc;
  }
  EXPECT_TRUE(fs::is_empty(tmp)) << "the bubble is gone";
}

// Whatever already stands at the bubble's name is left alone, and the
// session takes the next free name.
TEST_F(SystemCommandsTest, BubbleTakesAnotherNameOverAPlantedOne) {
  std::string tmp = dir.mkdir("bubbles");
  dir.write("shell.sh", "#!/bin/sh\necho \"home=$JEV_HOME\"\n", 0755);
  // exec keeps the process id, so the planted name is the one jev picks first.
  RunResult r =
      run("/bin/sh",
          {"-c", "mkdir \"$TMPDIR/jev-bubble-$$\" && echo mine > \"$TMPDIR/jev-bubble-$$/keep\" && exec \"$0\" bubble",
           jevBinary()},
          jevEnv({{"SHELL", dir.sub("shell.sh")}, {"TMPDIR", tmp}}), "", cwd);
  EXPECT_EQ(r.code, 0) << r.err;
  std::string bubble = r.out.substr(24, r.out.find('\n') - 24);
  // The first name is taken, so the session uses the same name with -1 added.
  EXPECT_TRUE(bubble.ends_with("-1")) << r.out;
  EXPECT_NE(r.out.find("home=" + bubble + "\n"), std::string::npos) << r.out;
  // Dropping the two-character suffix gives the planted directory, whose file must still be there.
  std::string planted = bubble.substr(0, bubble.size() - 2);
  EXPECT_EQ(readFileOrEmpty(planted + "/keep"), "mine\n");
  EXPECT_FALSE(fs::exists(bubble));
}

// The user's own start-up files may put the real bin first and set their
// own prompt: the bubble's bin and prompt mark come after them.
TEST_F(SystemCommandsTest, BubbleShellsKeepTheBubbleFirstAfterStartUpFiles) {
  struct Case {
    std::string shell, startUpFile, startUp, commands, wantPrompt;
  };
  // Each start-up file puts /real/bin first on PATH; the commands print the first PATH entry and
  // the prompt, then exit.
  const std::vector<Case> cases = {
      {"bash", ".bashrc", "export PATH=/real/bin:$PATH\nPS1='mine$ '\n",
       "echo \"first=${PATH%%:*}\"\necho \"prompt=$PS1\"\nexit\n", "prompt=[jev-bubble] mine$ \n"},
      {"zsh", ".zshrc", "export PATH=/real/bin:$PATH\nPS1='mine$ '\n",
       "echo \"first=${PATH%%:*}\"\necho \"prompt=$PS1\"\nexit\n", "prompt=[jev-bubble] mine$ \n"},
      {"fish", ".config/fish/config.fish", "set -gx PATH /real/bin $PATH\n",
       "echo \"first=$PATH[1]\"\necho \"prompt=\"(fish_prompt)\nexit\n", "prompt=[jev-bubble] "},
  };
  std::string tmp = dir.mkdir("bubbles");
  for (const Case& c : cases) {
    std::string real = "/usr/bin/" + c.shell;
    if (!fs::exists(real)) {
      ADD_FAILURE() << real << " is missing: scripts/bootstrap.sh installs it";
      continue;
    }
    // Named like the shell, so jev starts it as that shell; -i makes it
    // read its interactive start-up files from a pipe.
    std::string shell = dir.write("shells/" + c.shell, "#!/bin/sh\nexec " + real + " \"$@\" -i\n", 0755);
    dir.write("home/" + c.startUpFile, c.startUp);
    RunResult r =
        run(jevBinary(), {"bubble"}, jevEnv({{"SHELL", shell}, {"TMPDIR", tmp}, {"PS1", "$ "}}), c.commands, cwd);
    EXPECT_EQ(r.code, 0) << c.shell << r.err;
    std::string bubble = r.out.substr(24, r.out.find('\n') - 24);
    // The bubble's bin must still come first after the start-up file has run.
    EXPECT_NE(r.out.find("first=" + bubble + "/bin\n"), std::string::npos) << c.shell << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.wantPrompt), std::string::npos) << c.shell << "\n" << r.out;
    EXPECT_FALSE(fs::exists(bubble)) << c.shell;
  }
}

}  // namespace
}  // namespace jev::test
