// Children whose output is handed on line by line while they run.
#include <deque>

#include "util/process.h"
#include "util/process_internal.h"
#include "util/text.h"

namespace jev::util::process {

namespace {

// Splits one stream into lines as its bytes come. A line over `maxLine`
// ends the lines of the stream: what follows is dropped.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view)>;
  // The splitter keeps a reference to `run`, so the StreamedRun must outlive it; in runStreamed
  // both live for the same call.
  LineSplitter(const StreamedRun& run, Sink sink) : run_(run), sink_(std::move(sink)) {}

  // Bytes are appended to pending_, each complete line is delivered, and then the prefix that was
  // used is erased. For example, with maxLine 4, "ab\ncdefgh" delivers "ab", and the unfinished
  // "cdefgh" is over 4, so the stream is cut and cleared.
  void feed(std::string_view bytes) {
    if (cut_) return;
    pending_.append(bytes);
    size_t start = 0;
    // start moves past each newline; the loop stops early at the first line longer than maxLine,
    // leaving cut_ set.
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > run_.maxLine) {
        cut_ = true;
        break;
      }
      deliver(std::string_view(pending_).substr(start, nl - start));
    }
    pending_.erase(0, start);
    // An unfinished rest that is already longer than maxLine can never become a line that fits, so
    // the stream is cut now rather than buffering it without bound.
    if (pending_.size() > run_.maxLine) cut_ = true;
    if (cut_) pending_.clear();
  }

  // Hands on a last line without a line end; whether the stream was cut.
  bool finish() {
    // A last line without a line end is handed on only when the stream was not cut.
    if (!cut_ && !pending_.empty()) deliver(pending_);
    pending_.clear();
    return cut_;
  }

 private:
  void deliver(std::string_view line) {
    // Only one carriage return is removed, so "a\r\r\n" gives "a\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    sink_(line);
  }

  const StreamedRun& run_;
  Sink sink_;
  std::string pending_;
  bool cut_ = false;
};

}  // namespace

Result<StreamedResult> runStreamed(const StreamedRun& run) {
  auto pass = [&](std::string_view line) {
    if (run.onLine) run.onLine(line);
  };
  std::deque<std::string> tail;
  // Error lines reach onLine just like output lines; the non-blank ones are also kept in a deque
  // capped at kReasonLines, which drops the oldest first.
  LineSplitter out(run, pass), err(run, [&](std::string_view line) {
    pass(line);
    if (trimSpace(line).empty()) return;
    if (tail.size() == kReasonLines) tail.pop_front();
    tail.emplace_back(line);
  });
  // Each stream has its own splitter, so a cut on standard error leaves standard output's lines
  // flowing. An empty input gives the child /dev/null.
  auto end =
      detail::runChild({.argv = run.argv,
                        .env = run.env,
                        .cwd = {},
                        .input = {},
                        .foreground = run.foreground,
                        .timeout = run.timeout.value,
                        .onData = [&](int stream, std::string_view bytes) { (stream == 1 ? out : err).feed(bytes); }});
  StreamedResult result;
  // Both splitters are finished even when runChild failed, so their last lines still reach onLine;
  // the count is 0, 1 or 2.
  result.cutStreams = int(out.finish()) + int(err.finish());
  result.errTail.assign(tail.begin(), tail.end());
  // On failure the partly gathered result is dropped and only the error is returned.
  if (!end) return fail(end.error());
  result.status = end->status;
  result.timedOut = end->timedOut;
  return result;
}

std::string reasonFromLines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  // Walks from the end and stops once kReasonLines non-blank lines are kept, so earlier lines are
  // never looked at.
  for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < kReasonLines; ++it) {
    std::string_view line = trimSpace(*it);
    if (!line.empty()) kept.push_back(terminalSafe(line));
  }
  std::string reason;
  // kept holds the newest line first; iterating it in reverse gives oldest-first order, e.g.
  // ["c","b"] becomes "b; c".
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) reason += (reason.empty() ? "" : "; ") + *it;
  return reason;
}

std::string reasonFromText(std::string_view text) { return reasonFromLines(split(text, "\n")); }

}  // namespace jev::util::process
