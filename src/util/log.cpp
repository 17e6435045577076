/*
 * Gives the process-wide log its behaviour: each line is stamped with local time, made safe for a
 * terminal and ended with a newline, then written and flushed whole under one mutex, so lines from
 * several threads never interleave.
 */
#include "util/log.h"

#include "util/text.h"

namespace jev::util {

std::string logTimestamp() { return formatNow("%Y/%m/%d %H:%M:%S "); }

void StandardLog::Log(Severity severity, std::string_view line) {
  std::string text = logTimestamp();
  // Log lines carry URLs, file names and children's output to a terminal.
  text += terminalSafe(line, true);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard lock(mu_);
  // While output is discarded (nullptr), only warnings and errors go on, to the warnings sink;
  // information lines are dropped.
  std::FILE* out = sink_ != nullptr ? sink_ : severity != Severity::Info ? warnings_ : nullptr;
  if (out == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void StandardLog::setWarnings(std::FILE* sink) {
  std::lock_guard lock(mu_);
  warnings_ = sink;
}

void StandardLog::setOutput(std::FILE* sink) {
  std::lock_guard lock(mu_);
  sink_ = sink;
}

std::FILE* StandardLog::output() {
  std::lock_guard lock(mu_);
  return sink_;
}

StandardLog& standardLog() {
  static StandardLog log;
  return log;
}

}  // namespace jev::util
