// The terminal spinner shown while a tool installs.
#pragma once

#include <condition_variable>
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

}  // namespace jev::cli
