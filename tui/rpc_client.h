// The terminal UI's line to the engine: `jev serve --stdio` as a child with
// pipes on its standard streams, JSON-RPC 2.0 requests written one per line,
// and a reader thread that hands each response to the request with its id
// and queues the service's "log" notifications.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/process.h"

namespace jev::tui {

using util::json::Json;

// Wrapped by every error of a request that the service can no longer
// answer: it exited, or it wrote a line that is no JSON-RPC message.
extern const Error ErrServiceGone;

// The command that starts the service: "$JEV_BIN serve --stdio", or `jev`
// found on PATH when JEV_BIN is unset or empty.
std::vector<std::string> serviceCommand();

// How long a leaving client waits for the service: after closing its input,
// and after SIGTERM (time for the service to end its own children, which
// get SIGKILL 5 s after their SIGTERM) before SIGKILL. Tests shorten them.
struct LeaveTimes {
  std::chrono::milliseconds AfterClose{2000};
  std::chrono::milliseconds AfterTerm{6000};
};

class RpcClient {
 public:
  // Starts `argv` (looked up on PATH when it has no slash) with its
  // standard input and output on pipes and its standard error read for
  // the last "Error: ..." line it prints. Fails when it cannot be started.
  static Result<std::unique_ptr<RpcClient>> Start(const std::vector<std::string>& argv, LeaveTimes leave = {});

  // Closes the service's input (which ends it), waits `AfterClose` for it
  // to leave, then ends its process group: SIGTERM, and SIGKILL when the
  // service has not left `AfterTerm` later.
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends a request with the next id; the future holds its result, or an
  // error: the service's error message, or one wrapping ErrServiceGone.
  std::future<Result<Json>> send(const std::string& method, Json params = nullptr);
  // `send` and wait.
  Result<Json> call(const std::string& method, Json params = nullptr) { return send(method, std::move(params)).get(); }

  // The "log" lines that arrived since the last call, oldest first.
  std::vector<std::string> takeLogs();
  // Why the service stopped answering, once it has.
  std::optional<Error> gone();

 private:
  RpcClient() = default;
  void readLoop();
  void readErrors();
  void handleLine(std::string_view line);
  // Fails every pending request and every later one with `err`.
  void stop(const Error& err);
  Error exitError(const util::process::ExitStatus& status);

  std::unique_ptr<util::process::PipedChild> child_;
  LeaveTimes leave_;
  std::thread reader_, errReader_;

  std::mutex mu_;
  std::condition_variable exited_;
  bool reaped_ = false;
  int64_t nextID_ = 1;
  std::map<int64_t, std::promise<Result<Json>>> pending_;
  std::deque<std::string> logs_;
  std::optional<Error> gone_;
  std::string lastError_;  // the last "Error: " line of its standard error
  std::mutex writeMu_;
};

}  // namespace jev::tui
