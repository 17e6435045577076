// HTTP(S) GET over libcurl, loaded on first use: commands that never touch
// the network never pay for libcurl's thirty-odd shared libraries.
//
// Only http and https addresses are fetched; redirects are followed by hand,
// at most 10, never from https to http; certificate and host checks stay on
// (JEV_CA_BUNDLE names a CA file, for tests that serve HTTPS); the usual
// proxy variables work as libcurl reads them; a connection is reused across
// the requests of one client.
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

// Receives the body of a 200 answer, chunk by chunk; the first call comes
// with the declared length. An error stops the transfer.
using Sink = std::function<Status(std::string_view chunk, int64_t contentLength)>;

class Client {
 public:
  // `timeout` bounds each request as a whole: connecting, redirects and
  // reading the body.
  explicit Client(std::chrono::milliseconds timeout);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // GETs `url`. A 200 answer's body goes to `sink`, at most `maxBytes` of
  // it ("body exceeds <n> bytes" past that); any other status is returned
  // with nothing passed on. Transport failures (no connection, time-out, a
  // refused redirect, a certificate that does not verify) are errors
  // reading "Get \"<url>\": <reason>".
  Result<Response> Get(const std::string& url, const Sink& sink, uint64_t maxBytes, const RequestOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::chrono::milliseconds timeout_;
};

}  // namespace jev::util::http
