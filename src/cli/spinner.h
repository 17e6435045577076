// The terminal spinner shown while a tool installs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jev::cli {

// Redraws "\r  <frame> <message>" on standard output every 100 ms until
// stopped, then erases the line, so the caller's next line starts clean.
class cliSpinner {
 public:
  explicit cliSpinner(std::string msg);
  ~cliSpinner();  // stops a running spinner
  cliSpinner(const cliSpinner&) = delete;
  cliSpinner& operator=(const cliSpinner&) = delete;

  // Starts the background task; the first frame is drawn at once. While a
  // child holds the terminal (a password prompt) the spinner is paused.
  void Start();
  // Stops the task and waits until it has erased its line.
  void Stop();
  // Shows `msg` from the next frame on.
  void Update(std::string msg);

 private:
  void run();
  void launch();  // starts the task unless it runs
  void halt();    // ends the task and erases its line

  std::string msg_;
  const std::vector<std::string> frames_;
  std::mutex mu_;  // guards msg_ and stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread task_;
};

// A started spinner when standard output is a terminal; none otherwise, so
// that piped and redirected output holds only whole lines.
std::unique_ptr<cliSpinner> startSpinnerOnTerminal(std::string msg);

// A size in binary units: "512 B", "1.5 KiB", "3.2 MiB", "1.1 GiB".
std::string formatBinarySize(int64_t n);

// The spinner's text while a download runs: "<label> 3.2 MiB / 8.0 MiB (40%)
// 1.1 MiB/s"; without a known total only the bytes and the speed, and no
// speed before one is known.
std::string downloadMessage(const std::string& label, int64_t bytes, int64_t total, double bytesPerSecond);

}  // namespace jev::cli
