// HTTP(S) GET over libcurl, loaded on first use: commands that never touch
// the network never pay for libcurl's thirty-odd shared libraries.
//
// Only http and https addresses are fetched; redirects are followed by hand,
// at most 10, never from https to http; certificate and host checks stay on
// (JEV_CA_BUNDLE names a CA file, for tests that serve HTTPS); the usual
// proxy variables work as libcurl reads them; a connection is reused across
// the requests of one client. A hostile or broken server cannot hold a
// request longer than the client's limits allow (`ClientOptions`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace jev::util::http {

struct Response {
  long Status = 0;
  int64_t ContentLength = -1;  // as declared; -1 when unknown
  // The final answer's header fields, names in lower case (the last of
  // repeated ones).
  std::map<std::string, std::string> Headers{};
};

// Decides whether a redirect to `target` may be followed; an error ends the
// request with it.
using RedirectCheck = std::function<Status(const std::string& target)>;

// What a request may add to the defaults.
struct RequestOptions {
  std::vector<std::string> Headers{};  // "Name: value" lines sent as they are
  RedirectCheck CheckRedirect{};       // consulted before each redirect
  int MaxRedirects = 10;
};

// Marks an answer whose 200 body is longer than the request allows.
extern const Error ErrBodyTooLarge;

// The reason of a failure of `Client::Get` without the "fetch \"<url>\": "
// before it, for a caller whose own message names the URL already; any
// other error as it is.
const Error& reasonOf(const Error& err);

// The limits of a client. Every request is bounded as a whole by `Timeout`;
// the others end it sooner when a server stalls, drips or talks endlessly.
struct ClientOptions {
  std::chrono::milliseconds Timeout{std::chrono::seconds(600)};  // connecting, redirects, the body
  // Each hop's TCP connection and TLS handshake.
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
  // A transfer slower than LowSpeedBytes per second for LowSpeedTime
  // (waiting for an answer included) is given up.
  long LowSpeedBytes = 1024;
  std::chrono::seconds LowSpeedTime{30};
  // What is read of the body of any other answer than 200 (an error page,
  // a redirect) before the rest is dropped.
  uint64_t MaxOtherBody = 64 * 1024;
  // The header fields of one answer, all together.
  uint64_t MaxHeaderBytes = 256 * 1024;
};

// Receives the body of a 200 answer, chunk by chunk; the first call comes
// with the declared length. An error stops the transfer.
using Sink = std::function<Status(std::string_view chunk, int64_t contentLength)>;

class Client {
 public:
  explicit Client(ClientOptions options);
  // The default limits with `timeout` for each request as a whole.
  explicit Client(std::chrono::milliseconds timeout) : Client(ClientOptions{.Timeout = timeout}) {}
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // GETs `url`. A 200 answer's body goes to `sink`, at most `maxBytes` of
  // it ("body exceeds <n> bytes" past that, wrapping ErrBodyTooLarge); any
  // other status is returned with nothing passed on. Transport failures (no
  // connection, a time-out or stall, a refused redirect, a certificate that
  // does not verify, "response header too large") are errors reading
  // "fetch \"<url>\": <reason>".
  Result<Response> Get(const std::string& url, const Sink& sink, uint64_t maxBytes, const RequestOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ClientOptions options_;
};

}  // namespace jev::util::http
