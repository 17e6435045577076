// `jev serve --stdio`: the JSON-RPC service for the terminal UI.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "serve/server.h"
#include "util/log.h"
#include "util/process.h"

namespace jev::cli {

namespace {

// Keeps standard output for the protocol alone: the protocol gets its own
// descriptor, and descriptor 1 becomes standard error, so nothing else this
// process or its children print can break a line of the protocol.
Result<int> takeStdoutForProtocol() {
  std::fflush(stdout);
  int protocol = ::dup(STDOUT_FILENO);
  if (protocol < 0) return fail(Error::fromErrno("dup", "standard output", errno));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(protocol);
    return fail(Error::fromErrno("dup2", "standard output", errno));
  }
  return protocol;
}

// SIGTERM and SIGHUP (the terminal UI ending the service, the terminal
// closing) end the children the service runs before it goes: each package
// manager leads a process group of its own, which the signal never reaches.
// The signals are taken on a thread of their own; once the children are
// ended the service dies of the signal as it would have.
class EndChildrenOnSignals {
 public:
  EndChildrenOnSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    // Blocked before any other thread starts, so that each inherits it
    // and the watcher alone takes them.
    ::pthread_sigmask(SIG_BLOCK, &set_, &saved_);
    watcher_ = std::thread([this] { watch(); });
  }
  ~EndChildrenOnSignals() {
    stopping_ = true;
    ::pthread_kill(watcher_.native_handle(), SIGHUP);
    watcher_.join();
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  EndChildrenOnSignals(const EndChildrenOnSignals&) = delete;
  EndChildrenOnSignals& operator=(const EndChildrenOnSignals&) = delete;

 private:
  void watch() {
    int sig = 0;
    while (::sigwait(&set_, &sig) != 0) {
    }
    if (stopping_) return;
    util::process::endChildren();
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
  }

  sigset_t set_{}, saved_{};
  std::atomic<bool> stopping_ = false;
  std::thread watcher_;
};

}  // namespace

Status serveAction(Context& ctx) {
  if (!ctx.Bool("stdio")) return fail(Error("jev serve currently requires --stdio"));
  EndChildrenOnSignals signals;
  util::standardLog().setOutput(stderr);
  // The engine's installer and backends log through the relay, which the
  // service points at the client with the engine's own lines.
  auto relay = std::make_shared<serve::LogRelay>();
  auto e = newEngine(relay);
  if (!e) return fail(wrapInitEngineErr(e.error()));
  auto protocol = takeStdoutForProtocol();
  if (!protocol) return fail(errorf("serve: {}", protocol.error()));
  Status st = serve::Run(**e, STDIN_FILENO, *protocol, relay.get());
  ::close(*protocol);
  return st;
}

}  // namespace jev::cli
