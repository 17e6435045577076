#include "cli/spinner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "util/process.h"

namespace jev::cli {

cliSpinner::cliSpinner(std::string msg)
    : msg_(std::move(msg)), frames_{"\xE2\xA3\xBE", "\xE2\xA3\xBD", "\xE2\xA3\xBB", "\xE2\xA2\xBF",
                                    "\xE2\xA1\xBF", "\xE2\xA3\x9F", "\xE2\xA3\xAF", "\xE2\xA3\xB7"} {}

cliSpinner::~cliSpinner() { Stop(); }

void cliSpinner::Start() {
  util::process::setTerminalHandoverHook([this](bool giving) { giving ? halt() : launch(); });
  launch();
}

void cliSpinner::Stop() {
  util::process::setTerminalHandoverHook(nullptr);
  halt();
}

void cliSpinner::launch() {
  if (task_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stop_ = false;
  }
  task_ = std::thread([this] { run(); });
}

void cliSpinner::halt() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (task_.joinable()) task_.join();
}

void cliSpinner::Update(std::string msg) {
  std::lock_guard lock(mu_);
  msg_ = std::move(msg);
}

void cliSpinner::run() {
  std::unique_lock lock(mu_);
  for (size_t i = 0; !stop_; ++i) {
    fmt::print(stdout, "\r  {} {}", frames_[i % frames_.size()], msg_);
    std::fflush(stdout);
    // Waiting on the condition lets Stop end the wait at once instead of
    // holding the caller's result back for up to a frame.
    wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
  }
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
}

std::unique_ptr<cliSpinner> startSpinnerOnTerminal(std::string msg) {
  if (::isatty(STDOUT_FILENO) != 1) return nullptr;
  auto spinner = std::make_unique<cliSpinner>(std::move(msg));
  spinner->Start();
  return spinner;
}

}  // namespace jev::cli
