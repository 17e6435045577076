// JSON-RPC request lines: one line as the service reads it, served by a real
// engine over a private, empty data root. Whatever the line, the service
// answers in whole lines of valid JSON: "log" notifications, then at most
// one response, last.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "serve/server.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_scan.h"
#include "util/path.h"
#include "util/text.h"

namespace {

using jev::util::json::Json;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_serve: %s\n", what);
  std::abort();
}

// Methods that could act outside the private data root (a git clone, a
// dotfile's script, bubble roots and the environment they change) are not
// sent. Tools go to an installer that refuses them, so nothing downloads or
// runs a package manager.
const std::set<std::string, std::less<>> kNotSent = {"engine.installDotfile", "engine.dotfiles.scan",
                                                     "engine.bubble.start", "engine.bubble.stop"};

class refusingInstaller : public jev::engine::Installer {
 public:
  jev::Result<jev::installer::PreparedBundle> PrepareBundle(const jev::catalog::Tool&, const jev::catalog::ToolVersion&,
                                                            const jev::catalog::Platform&) override {
    return jev::fail(jev::Error("fuzz: nothing is installed"));
  }
};

// A private HOME, data root, temporary directory and working directory
// under /var/tmp (a root under /tmp/ would make a bubble engine), an empty
// PATH and every proxy on a closed loopback port.
std::string makePrivateWorld() {
  char templ[] = "/var/tmp/jev-fuzz-serve-XXXXXX";
  require(::mkdtemp(templ) != nullptr, "mkdtemp");
  std::string dir = templ;
  for (const char* sub : {"home", "root", "tmp", "work", "bin"}) {
    require(static_cast<bool>(jev::util::mkdirAll(jev::util::path::Join({dir, sub}), 0700)), "mkdir");
  }
  ::setenv("HOME", jev::util::path::Join({dir, "home"}).c_str(), 1);
  ::setenv("JEV_HOME", jev::util::path::Join({dir, "root"}).c_str(), 1);
  ::setenv("TMPDIR", jev::util::path::Join({dir, "tmp"}).c_str(), 1);
  ::setenv("PATH", jev::util::path::Join({dir, "bin"}).c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "http_proxy"}) {
    ::setenv(proxy, "http://127.0.0.1:9", 1);
  }
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  return dir;
}

// The engine reads "catalog", "profiles" and "dotfiles" below the working
// directory: it works in the private one, while libFuzzer's relative paths
// (corpus, artifacts) keep meaning what they meant.
class inWorkDir {
 public:
  explicit inWorkDir(const std::string& dir) : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    require(back_ >= 0 && ::chdir(jev::util::path::Join({dir, "work"}).c_str()) == 0, "chdir");
  }
  ~inWorkDir() {
    require(::fchdir(back_) == 0, "fchdir");
    ::close(back_);
  }
  inWorkDir(const inWorkDir&) = delete;
  inWorkDir& operator=(const inWorkDir&) = delete;

 private:
  int back_;
};

struct world {
  std::string dir;
  std::unique_ptr<jev::engine::Engine> engine;
  int in = -1, out = -1;

  world() : dir(makePrivateWorld()) {
    inWorkDir cwd(dir);
    auto e =
        jev::engine::Engine::New({[](jev::engine::Config& c) { c.Installer = std::make_unique<refusingInstaller>(); }});
    require(static_cast<bool>(e), "engine");
    engine = std::move(*e);
    in = ::memfd_create("request", 0);
    out = ::memfd_create("reply", 0);
    require(in >= 0 && out >= 0, "memfd_create");
  }
  ~world() { (void)jev::util::removeAll(dir); }
};

world& theWorld() {
  static world w;
  return w;
}

// The method the service would dispatch, found the way it reads a request;
// empty when it would not dispatch one.
std::string methodOf(std::string_view line) {
  std::string text = jev::util::isValidUTF8(line) ? std::string(line) : jev::util::toValidUTF8(line);
  if (auto id = jev::util::json::rawMember(text, "id")) {
    if (!jev::util::json::check(*id)) return "";
    text.replace(size_t(id->data() - text.data()), id->size(), "null");
  }
  auto req = jev::util::json::parse(text, 10000, 64);
  if (!req || !req->is_object()) return "";
  auto it = req->find("method");
  return it != req->end() && it->is_string() ? it->get<std::string>() : "";
}

std::string serve(world& w, std::string_view line) {
  require(::ftruncate(w.in, 0) == 0 && ::ftruncate(w.out, 0) == 0, "ftruncate");
  require(::pwrite(w.in, line.data(), line.size(), 0) == ssize_t(line.size()), "pwrite");
  require(::lseek(w.in, 0, SEEK_SET) == 0 && ::lseek(w.out, 0, SEEK_SET) == 0, "lseek");
  inWorkDir cwd(w.dir);
  require(static_cast<bool>(jev::serve::Run(*w.engine, w.in, w.out)), "serve failed on one short line");
  std::string reply;
  char buf[1 << 16];
  for (ssize_t n; (n = ::pread(w.out, buf, sizeof buf, off_t(reply.size()))) > 0;) reply.append(buf, size_t(n));
  return reply;
}

void checkReply(std::string_view reply, bool blank) {
  require(reply.empty() || reply.ends_with('\n'), "reply ends mid-line");
  if (blank) require(reply.empty(), "reply to a blank line");
  bool answered = false;
  for (size_t start = 0; start < reply.size();) {
    size_t nl = reply.find('\n', start);
    std::string_view line = reply.substr(start, nl - start);
    start = nl + 1;
    require(!answered, "a line after the response");
    auto record = jev::util::json::parse(line, 10000, 64);
    require(record && record->is_object(), "a reply line is no JSON object");
    require(record->value("jsonrpc", "") == "2.0", "a reply line without jsonrpc 2.0");
    if (record->contains("method")) {
      require(record->value("method", "") == "log" && !record->contains("id"), "an unexpected notification");
      continue;
    }
    answered = true;
    require(record->contains("result"), "a response without result");
    if (auto err = record->find("error"); err != record->end()) {
      require(record->at("result").is_null(), "a result beside an error");
      require(err->is_object() && err->contains("code") && err->at("code").is_number_integer() &&
                  err->contains("message") && err->at("message").is_string(),
              "a malformed error");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // One line: what follows a line end would be the next request.
  if (line.find('\n') != std::string_view::npos) return -1;
  if (kNotSent.contains(methodOf(line))) return -1;
  world& w = theWorld();
  std::string reply = serve(w, std::string(line) + "\n");
  // The reader skips a line that is empty once its "\r" is taken off.
  checkReply(reply, line.empty() || line == "\r");
  return 0;
}
