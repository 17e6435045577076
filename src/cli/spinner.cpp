/*
 * A spinner whose background thread redraws one of eight frames and the current message under mu_
 * every 100 ms, until stop_ is set, then erases the line. Start registers a terminal handover hook
 * that halts the thread while a child holds the terminal and relaunches it afterwards; Stop clears
 * that hook before halting, and the destructor calls Stop. formatBinarySize and downloadMessage
 * build the text a download shows in it.
 */
#include "cli/spinner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "util/process.h"

namespace jev::cli {

cliSpinner::cliSpinner(std::string msg)
    : msg_(std::move(msg)), frames_{"\xE2\xA3\xBE", "\xE2\xA3\xBD", "\xE2\xA3\xBB", "\xE2\xA2\xBF",
                                    "\xE2\xA1\xBF", "\xE2\xA3\x9F", "\xE2\xA3\xAF", "\xE2\xA3\xB7"} {}

cliSpinner::~cliSpinner() { Stop(); }

void cliSpinner::Start() {
  // The hook captures `this`, so Stop, which the destructor also runs, must clear it before the
  // object goes.
  util::process::setTerminalHandoverHook([this](bool giving) { giving ? halt() : launch(); });
  launch();
}

void cliSpinner::Stop() {
  util::process::setTerminalHandoverHook(nullptr);
  halt();
}

void cliSpinner::launch() {
  // After halt joins the thread it is no longer joinable, so a later launch starts a new one.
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
  // The counter advances once per frame and the modulo cycles through the frames.
  for (size_t i = 0; !stop_; ++i) {
    fmt::print(stdout, "\r  {} {}", frames_[i % frames_.size()], msg_);
    std::fflush(stdout);
    // Waiting on the condition lets Stop end the wait at once instead of
    // holding the caller's result back for up to a frame.
    wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
  }
  // Returns to the line start and clears to the end of the line, leaving no spinner text behind.
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
}

std::unique_ptr<cliSpinner> startSpinnerOnTerminal(std::string msg) {
  if (::isatty(STDOUT_FILENO) != 1) return nullptr;
  auto spinner = std::make_unique<cliSpinner>(std::move(msg));
  spinner->Start();
  return spinner;
}

std::string formatBinarySize(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(n) / 1024;
  size_t unit = 0;
  // Past 1023.95 a unit would print as "1024.0": the next one reads better.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string downloadMessage(const std::string& label, int64_t bytes, int64_t total, double bytesPerSecond) {
  std::string msg = fmt::format("{} {}", label, formatBinarySize(bytes));
  if (total > 0) {
    // Capped at 100 when more bytes arrive than announced; 3355443 of 8388608 bytes gives 40 by
    // integer division.
    int64_t percent = std::min<int64_t>(100, bytes * 100 / total);
    msg += fmt::format(" / {} ({}%)", formatBinarySize(total), percent);
  }
  // A rate below one byte per second is treated as not yet known.
  if (bytesPerSecond >= 1) msg += fmt::format(" {}/s", formatBinarySize(static_cast<int64_t>(bytesPerSecond)));
  return msg;
}

}  // namespace jev::cli
