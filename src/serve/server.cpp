#include "serve/server.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "serve/dispatch.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/json_scan.h"
#include "util/text.h"

namespace jev::serve {

namespace {

using util::json::Json;

// Nesting deeper than this is refused before parsing. Nothing walks a
// request recursively: the id is echoed from its text, and what lies deeper
// than kKeepDepth is kept empty (no record a client sends is that deep).
constexpr int kMaxDepth = 10000;
constexpr int kKeepDepth = 64;

// A request's id as it will be echoed: its text as sent, or nothing when the
// request has none.
using RawID = std::optional<std::string>;

class server : public std::enable_shared_from_this<server> {
 public:
  server(engine::Api& eng, int out) : eng_(eng), out_(out) {}

  void handleLine(std::string_view line);
  void notify(const std::string& method, Json params) {
    Json record{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) record["params"] = std::move(params);
    write(record, "notify");
  }

 private:
  void writeResult(const RawID& id, const Json& result) {
    write(response(id) + ",\"result\":" + util::json::marshal(result) + "}\n", "writeResult");
  }
  void writeError(const RawID& id, int code, const std::string& message) {
    Json error{{"code", code}, {"message", message}};
    write(response(id) + ",\"result\":null,\"error\":" + util::json::marshal(error) + "}\n", "writeError");
  }
  // The opening of a response, up to its id: the id goes out as its text.
  static std::string response(const RawID& id) {
    return id ? "{\"jsonrpc\":\"2.0\",\"id\":" + *id : "{\"jsonrpc\":\"2.0\"";
  }
  void write(const Json& record, const char* what) { write(util::json::marshal(record) + "\n", what); }
  void write(const std::string& line, const char* what) {
    std::lock_guard lock(writeMu_);
    if (auto st = util::writeAll(out_, line, "output"); !st) {
      std::fprintf(stderr, "serve: %s encode error: %s\n", what, st.error().message().c_str());
    }
  }

  engine::Api& eng_;
  int out_;
  std::mutex writeMu_;  // one line at a time, whichever thread writes
};

// The engine's logger while serving: each line becomes a "log" notification.
class notifyLogger : public util::Logger {
 public:
  explicit notifyLogger(std::shared_ptr<server> srv) : srv_(std::move(srv)) {}
  void Log(util::Severity, std::string_view line) override { srv_->notify("log", Json{{"line", std::string(line)}}); }

 private:
  std::shared_ptr<server> srv_;
};

// The request's members, checked for their kinds: "" when not what a
// request may hold.
std::string requestShapeError(const Json& req) {
  if (!req.is_object()) return fmt::format("json: expected a request object, found {}", util::json::kindOf(req));
  for (const char* key : {"jsonrpc", "method"}) {
    auto it = req.find(key);
    if (it != req.end() && !it->is_null() && !it->is_string()) {
      return fmt::format("json: request member {}: expected a string, found {}", key, util::json::kindOf(*it));
    }
  }
  return "";
}

// JSON-RPC ids are strings, numbers or null: the kind of any other id
// (its compact text starts with what makes it one), else nullptr.
const char* badIDKind(const RawID& id) {
  if (!id || id->empty()) return nullptr;
  switch (id->front()) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case 't':
    case 'f':
      return "a boolean";
    default:
      return nullptr;
  }
}

void server::handleLine(std::string_view raw) {
  // Invalid UTF-8 is read as U+FFFD, as JSON decoders commonly do.
  std::string text = util::isValidUTF8(raw) ? std::string(raw) : util::toValidUTF8(raw);
  if (util::json::lineTooDeep(text, kMaxDepth) != 0) {
    return writeError(std::nullopt, kParseError, "parse error: exceeded max depth");
  }
  // The id is kept as its text, checked by JSON's grammar alone, so that a
  // number of any size or precision goes back exactly as it came.
  RawID id;
  if (auto idText = util::json::rawMember(text, "id")) {
    if (auto st = util::json::check(*idText); !st) {
      return writeError(std::nullopt, kParseError, "parse error: " + st.error().message());
    }
    id = util::json::compactRaw(*idText);
    text.replace(size_t(idText->data() - text.data()), idText->size(), "null");
  }
  auto req = util::json::parse(text, kMaxDepth, kKeepDepth);
  if (!req) return writeError(std::nullopt, kParseError, "parse error: " + req.error().message());
  if (std::string bad = requestShapeError(*req); !bad.empty()) {
    return writeError(std::nullopt, kParseError, "parse error: " + bad);
  }
  if (const char* kind = badIDKind(id)) {
    // Never echoed: an id of any depth would come back as sent.
    return writeError(RawID("null"), kInvalidRequest,
                      fmt::format("invalid id: expected a string, a number or null, found {}", kind));
  }
  auto member = [&](const char* key) {
    auto it = req->find(key);
    return it == req->end() || it->is_null() ? std::string() : it->get<std::string>();
  };
  if (member("jsonrpc") != "2.0") return writeError(id, kInvalidRequest, "expected jsonrpc=2.0");
  std::string method = member("method");
  if (method.empty()) return writeError(id, kInvalidRequest, "missing method");
  auto paramsIt = req->find("params");
  Answer answer = dispatch(eng_, method, paramsIt == req->end() ? nullptr : &*paramsIt);
  if (!answer) return writeError(id, answer.error().code, answer.error().message);
  if (id) writeResult(id, *answer);
}

// Hands every line of `in` (its "\r\n" or "\n" taken off) to `fn` as it
// arrives; blank lines are skipped.
Status readLines(int in, const std::function<void(std::string_view)>& fn) {
  std::string buf;
  buf.reserve(64 << 10);
  size_t start = 0;  // where the unhandled bytes begin
  auto handle = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) fn(line);
  };
  std::vector<char> chunk(64 << 10);
  for (;;) {
    ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errorf("serve: read: {}", Error::fromErrno("read", "standard input", errno)));
    if (n == 0) break;
    size_t scanFrom = buf.size();
    buf.append(chunk.data(), size_t(n));
    for (size_t nl; (nl = buf.find('\n', scanFrom)) != std::string::npos; scanFrom = start) {
      if (nl + 1 - start > kMaxLineBytes) break;
      handle(std::string_view(buf).substr(start, nl - start));
      start = nl + 1;
    }
    if (buf.size() - start >= kMaxLineBytes) return fail(Error("serve: read: line too long (over 4 MiB)"));
    if (start > buf.size() / 2) {
      buf.erase(0, start);
      start = 0;
    }
  }
  handle(std::string_view(buf).substr(start));
  return {};
}

// The lines read ahead of the one being handled, at most about one line's
// worth of bytes (more waits in the reader), and the input's end.
class LineQueue {
 public:
  void push(std::string line) {
    std::unique_lock lock(mu_);
    roomy_.wait(lock, [&] { return queuedBytes_ < kMaxLineBytes; });
    queuedBytes_ += line.size();
    lines_.push_back(std::move(line));
    ready_.notify_one();
  }
  // Marks the input's end; whether a request was being handled then.
  bool finish(Status st) {
    std::lock_guard lock(mu_);
    ended_ = true;
    status_ = std::move(st);
    ready_.notify_one();
    return busy_;
  }
  // The next line, or none once the input has ended and every line is
  // handled. The line counts as being handled until the next call.
  std::optional<std::string> next() {
    std::unique_lock lock(mu_);
    busy_ = false;
    ready_.wait(lock, [&] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return std::nullopt;
    busy_ = true;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    queuedBytes_ -= line.size();
    roomy_.notify_one();
    return line;
  }
  Status status() {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_, roomy_;
  std::deque<std::string> lines_;
  size_t queuedBytes_ = 0;
  bool busy_ = false;
  bool ended_ = false;
  Status status_;
};

}  // namespace

void LogRelay::Log(util::Severity severity, std::string_view line) {
  std::shared_ptr<util::Logger> target;
  {
    std::lock_guard lock(mu_);
    target = target_;
  }
  if (target) return target->Log(severity, line);
  util::standardLog().Log(severity, line);
}

void LogRelay::setTarget(std::shared_ptr<util::Logger> target) {
  std::lock_guard lock(mu_);
  target_ = std::move(target);
}

Status Run(engine::Api& eng, int in, int out, LogRelay* relay, RunOptions opts) {
  auto srv = std::make_shared<server>(eng, out);
  auto logger = std::make_shared<notifyLogger>(srv);
  eng.SetLogger(logger);
  if (relay != nullptr) relay->setTarget(logger);
  LineQueue queue;
  std::thread reader([&] {
    Status st = readLines(in, [&](std::string_view line) { queue.push(std::string(line)); });
    bool cleanEnd = st.has_value();
    if (queue.finish(std::move(st)) && cleanEnd) util::process::endChildren(opts.childGrace);
  });
  while (auto line = queue.next()) srv->handleLine(*line);
  reader.join();
  return queue.status();
}

}  // namespace jev::serve
