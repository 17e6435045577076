#include "tui/rpc_client.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "util/fs.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::tui {

const Error ErrServiceGone = Error::sentinel("the jev service stopped answering");

namespace {

// A service that writes more than this without a line end is broken.
constexpr size_t kMaxLine = 256 << 20;
constexpr size_t kMaxLogs = 2000;

// Calls `fn` with each line read from `fd` until it ends, `fn` returns
// false or a line grows past kMaxLine (then `tooLong` is called).
template <typename Fn, typename TooLong>
void eachLine(int fd, Fn fn, TooLong tooLong) {
  std::string buf;
  std::array<char, 64 << 10> chunk{};
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size_t scanFrom = buf.size(), start = 0;
    buf.append(chunk.data(), size_t(n));
    for (size_t nl; (nl = buf.find('\n', scanFrom)) != std::string::npos; scanFrom = start) {
      if (!fn(std::string_view(buf).substr(start, nl - start))) return;
      start = nl + 1;
    }
    buf.erase(0, start);
    if (buf.size() > kMaxLine) return tooLong(buf);
  }
}

}  // namespace

std::vector<std::string> serviceCommand() {
  const char* bin = std::getenv("JEV_BIN");
  return {bin != nullptr && *bin != '\0' ? bin : "jev", "serve", "--stdio"};
}

Result<std::unique_ptr<RpcClient>> RpcClient::Start(const std::vector<std::string>& argv, LeaveTimes leave) {
  if (argv.empty()) return fail(Error("rpc: no command to start"));
  // Its own process group: the terminal's Ctrl-C is the UI's to handle, and
  // the whole group can be ended when the UI leaves.
  auto child = util::process::PipedChild::start(argv);
  if (!child) return fail(child.error());
  std::unique_ptr<RpcClient> c(new RpcClient());
  c->child_ = std::move(*child);
  c->leave_ = leave;
  // The error reader first: the reader joins it when the service ends.
  c->errReader_ = std::thread([p = c.get()] { p->readErrors(); });
  c->reader_ = std::thread([p = c.get()] { p->readLoop(); });
  return c;
}

RpcClient::~RpcClient() {
  {
    std::lock_guard lock(writeMu_);
    child_->closeInput();
  }
  std::unique_lock lock(mu_);
  // A service that broke the protocol is hardly waited for.
  auto grace = gone_ ? std::min(leave_.AfterClose, std::chrono::milliseconds(100)) : leave_.AfterClose;
  for (int sig : {SIGTERM, SIGKILL}) {
    if (exited_.wait_for(lock, grace, [&] { return reaped_; })) break;
    child_->signalGroup(sig);
    if (!gone_) grace = leave_.AfterTerm;
  }
  lock.unlock();
  reader_.join();  // it joined the reader of standard error
}

std::future<Result<Json>> RpcClient::send(const std::string& method, Json params) {
  std::promise<Result<Json>> promise;
  std::future<Result<Json>> future = promise.get_future();
  int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (gone_) {
      promise.set_value(fail(*gone_));
      return future;
    }
    id = nextID_++;
    pending_.emplace(id, std::move(promise));
  }
  Json req{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) req["params"] = std::move(params);
  // A write that fails finds a service that is gone: the reader sees its
  // output end and fails the request.
  std::lock_guard lock(writeMu_);
  if (child_->input() >= 0) (void)util::writeAll(child_->input(), util::json::marshal(req) + "\n", "service input");
  return future;
}

std::vector<std::string> RpcClient::takeLogs() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out(logs_.begin(), logs_.end());
  logs_.clear();
  return out;
}

std::optional<Error> RpcClient::gone() {
  std::lock_guard lock(mu_);
  return gone_;
}

void RpcClient::readLoop() {
  eachLine(
      child_->output(),
      [&](std::string_view line) {
        handleLine(line);
        return !gone();
      },
      [&](const std::string&) { stop(errorf("{}: it wrote a line longer than 256 MiB", ErrServiceGone)); });
  auto status = child_->wait();
  // Its standard error is read to the end first, for the last error line.
  errReader_.join();
  stop(status ? exitError(*status) : errorf("{}: {}", ErrServiceGone, status.error()));
  std::lock_guard lock(mu_);
  reaped_ = true;
  exited_.notify_all();
}

void RpcClient::readErrors() {
  eachLine(
      child_->errors(),
      [&](std::string_view line) {
        if (line.starts_with("Error: ")) {
          std::lock_guard lock(mu_);
          // Printed again once the screen is gone: shown, never obeyed.
          lastError_ = util::terminalSafe(line.substr(7));
        }
        return true;
      },
      [](const std::string&) {});
}

Error RpcClient::exitError(const util::process::ExitStatus& status) {
  std::lock_guard lock(mu_);
  std::string how = status.signaled ? util::process::describe(status) : fmt::format("status {}", status.code);
  if (lastError_.empty()) return errorf("{}: it exited ({})", ErrServiceGone, how);
  return errorf("{}: it exited ({}): {}", ErrServiceGone, how, lastError_);
}

namespace {

// A member of an object, or none (also when `j` is no object).
const Json* field(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

void RpcClient::handleLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return;
  auto msg = util::json::parse(line);
  if (!msg || !msg->is_object() || (!msg->contains("id") && !msg->contains("method"))) {
    std::string shown(line.substr(0, 60));
    return stop(errorf("{}: it wrote {}, which is no JSON-RPC message", ErrServiceGone,
                       util::goQuote(util::toValidUTF8(shown))));
  }
  if (msg->contains("method")) {
    // Read without the library's throwing accessors: a field of the wrong
    // type is ignored like an unknown notification.
    const Json* params = field(*msg, "params");
    const Json* text = params != nullptr ? field(*params, "line") : nullptr;
    if (*field(*msg, "method") == "log" && text != nullptr && text->is_string()) {
      std::lock_guard lock(mu_);
      logs_.push_back(text->get<std::string>());
      if (logs_.size() > kMaxLogs) logs_.pop_front();
    }
    return;
  }
  const Json& id = (*msg)["id"];
  if (!id.is_number_integer()) return;
  std::promise<Result<Json>> promise;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id.get<int64_t>());
    if (it == pending_.end()) return;
    promise = std::move(it->second);
    pending_.erase(it);
  }
  const Json* error = field(*msg, "error");
  if (error != nullptr && error->is_object()) {
    const Json* message = field(*error, "message");
    promise.set_value(fail(Error(message != nullptr && message->is_string() ? message->get<std::string>()
                                                                            : "the service reported an error")));
  } else {
    promise.set_value(msg->value("result", Json()));
  }
}

void RpcClient::stop(const Error& err) {
  std::map<int64_t, std::promise<Result<Json>>> pending;
  {
    std::lock_guard lock(mu_);
    if (!gone_) gone_ = err;
    pending.swap(pending_);
  }
  for (auto& [id, promise] : pending) promise.set_value(fail(*gone()));
}

}  // namespace jev::tui
