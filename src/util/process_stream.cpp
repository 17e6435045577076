// Children whose output is handed on line by line while they run.
#include "util/process.h"
#include "util/process_internal.h"

namespace jev::util::process {

namespace {

// Splits one stream into lines as its bytes come. A line over `maxLine`
// ends the lines of the stream: what follows is dropped.
class LineSplitter {
 public:
  explicit LineSplitter(const StreamedRun& run) : run_(run) {}

  void feed(std::string_view bytes) {
    if (cut_) return;
    pending_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > run_.maxLine) {
        cut_ = true;
        break;
      }
      deliver(std::string_view(pending_).substr(start, nl - start));
    }
    pending_.erase(0, start);
    if (pending_.size() > run_.maxLine) cut_ = true;
    if (cut_) pending_.clear();
  }

  // Hands on a last line without a line end; whether the stream was cut.
  bool finish() {
    if (!cut_ && !pending_.empty()) deliver(pending_);
    pending_.clear();
    return cut_;
  }

 private:
  void deliver(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (run_.onLine) run_.onLine(line);
  }

  const StreamedRun& run_;
  std::string pending_;
  bool cut_ = false;
};

}  // namespace

Result<StreamedResult> runStreamed(const StreamedRun& run) {
  LineSplitter out(run), err(run);
  auto end =
      detail::runChild({.argv = run.argv,
                        .env = run.env,
                        .cwd = {},
                        .input = {},
                        .foreground = run.foreground,
                        .timeout = run.timeout.value,
                        .onData = [&](int stream, std::string_view bytes) { (stream == 1 ? out : err).feed(bytes); }});
  StreamedResult result;
  result.cutStreams = int(out.finish()) + int(err.finish());
  if (!end) return fail(end.error());
  result.status = end->status;
  result.timedOut = end->timedOut;
  return result;
}

}  // namespace jev::util::process
