// JSON-RPC 2.0 over a pair of byte streams: one request per line in, one
// response or notification per line out. Requests are handled one at a
// time on the reading thread; while one runs, every line the engine logs
// goes to the client as a "log" notification before the response.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "engine/api.h"
#include "util/error.h"
#include "util/log.h"
#include "util/process.h"

namespace jev::serve {

// The longest request line, line end included.
inline constexpr size_t kMaxLineBytes = 4 << 20;

// How the service behaves beyond the protocol.
struct RunOptions {
  // How long the children of a request get to end on SIGTERM when the
  // input ends while the request runs (then SIGKILL).
  std::chrono::milliseconds childGrace = util::process::kEndChildrenGrace;
};

// Serves `eng` from descriptor `in` to descriptor `out` until the input
// ends. Installs a notifying logger in the engine, which keeps it. Fails as
// "serve: read: <cause>" when reading fails or a line is too long; the
// lines before it have been answered.
//
// The input is read on a thread of its own, ahead of the request being
// handled (requests are still handled one at a time, in order). When it
// ends while a request runs, the client has left: the children that
// request runs are ended (`util::process::endChildren`) and no new one
// starts, so that a package manager does not go on for nobody; the lines
// already read are still answered.
//
// `relay`, when given, is pointed at the same notifying logger: an engine
// made with it as its logger hands it to its installer and backends, which
// keep the logger they were made with, so their lines ("http: downloading
// ...") reach the client too.
class LogRelay;
Status Run(engine::Api& eng, int in, int out, LogRelay* relay = nullptr, RunOptions opts = {});

// A logger that passes each line on to the one set last (the standard log
// until then). Safe to call from several threads, also while retargeted.
class LogRelay : public util::Logger {
 public:
  void Log(util::Severity severity, std::string_view line) override;
  void setTarget(std::shared_ptr<util::Logger> target);

 private:
  std::mutex mu_;
  std::shared_ptr<util::Logger> target_;
};

}  // namespace jev::serve
