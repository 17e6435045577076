// Logging: a `Logger` takes finished lines, each with the severity its
// writer gives it; `standardLog()` is the process-wide log that stamps each
// line with the local date and time.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace jev::util {

// How much a log line matters. Only the writer knows: a child's line that
// says "WARNING" is still the child's information.
enum class Severity { Info, Warning, Error };

class Logger {
 public:
  virtual ~Logger() = default;
  // Takes one line of text (without its line end). Safe to call from
  // several threads at once.
  virtual void Log(Severity severity, std::string_view line) = 0;
  // An information line.
  void Printf(std::string_view line) { Log(Severity::Info, line); }
};

// Formats an information line and hands it to `logger`.
template <typename... Args>
void logf(Logger& logger, fmt::format_string<Args...> fmtstr, Args&&... args) {
  logger.Log(Severity::Info, fmt::format(fmtstr, std::forward<Args>(args)...));
}

// Formats a warning and hands it to `logger`.
template <typename... Args>
void warnf(Logger& logger, fmt::format_string<Args...> fmtstr, Args&&... args) {
  logger.Log(Severity::Warning, fmt::format(fmtstr, std::forward<Args>(args)...));
}

// The process-wide log: "YYYY/MM/DD HH:MM:SS " in local time before every
// line, written whole to its sink (standard error unless changed).
class StandardLog : public Logger {
 public:
  void Log(Severity severity, std::string_view line) override;
  // Sends lines to `sink`; nullptr discards them.
  void setOutput(std::FILE* sink);
  std::FILE* output();
  // While the log is discarded, its warnings and errors still go to `sink`
  // (nullptr: they are discarded too): a quiet command still warns.
  void setWarnings(std::FILE* sink);

 private:
  std::mutex mu_;
  std::FILE* sink_ = stderr;
  std::FILE* warnings_ = nullptr;
};

StandardLog& standardLog();

// The "YYYY/MM/DD HH:MM:SS " stamp for now, in local time.
std::string logTimestamp();

// A logger that drops everything.
class DiscardLogger : public Logger {
 public:
  void Log(Severity, std::string_view) override {}
};

}  // namespace jev::util
