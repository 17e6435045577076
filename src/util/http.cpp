#include "util/http.h"

#include <curl/curl.h>

#include "util/dynlib.h"
#include "util/text.h"

namespace jev::util::http {

namespace {

// The few libcurl functions used, resolved from the library at first use.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;
};

Status loadCurlFunctions(Curl& c) {
  return loadFunctions("libcurl.so.4", {{"curl_global_init", c.global_init},
                                        {"curl_easy_init", c.easy_init},
                                        {"curl_easy_setopt", c.easy_setopt},
                                        {"curl_easy_perform", c.easy_perform},
                                        {"curl_easy_getinfo", c.easy_getinfo},
                                        {"curl_easy_cleanup", c.easy_cleanup},
                                        {"curl_easy_reset", c.easy_reset},
                                        {"curl_easy_strerror", c.easy_strerror},
                                        {"curl_slist_append", c.slist_append},
                                        {"curl_slist_free_all", c.slist_free_all},
                                        {"curl_url", c.url},
                                        {"curl_url_set", c.url_set},
                                        {"curl_url_get", c.url_get},
                                        {"curl_url_cleanup", c.url_cleanup},
                                        {"curl_free", c.free}});
}

Result<const Curl*> loadCurl() {
  return loadOnce<Curl>([](Curl& c) -> Status {
    if (auto st = loadCurlFunctions(c); !st) return fail(errorf("http: {}", st.error()));
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(Error("http: cannot start libcurl"));
    return {};
  });
}

// The scheme of an absolute address, lower-cased ("" when there is none).
std::string schemeOf(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return "";
  return asciiLower(url.substr(0, colon));
}

// One transfer's state, seen by the callbacks.
struct Transfer {
  const Curl* curl;
  CURL* handle;
  const Sink* sink;
  uint64_t maxBytes;
  const ClientOptions* limits;
  uint64_t received = 0;
  uint64_t headerBytes = 0;
  bool passOn = false;  // the status is 200: the body is the caller's
  bool started = false;
  bool cutShort = false;  // another answer's body was dropped past its limit
  int64_t contentLength = -1;
  std::optional<Error> stop{};  // why the transfer was cut short
  std::map<std::string, std::string> headers{};
};

// Collects the header fields of the answer; a new status line (the next
// answer of the same transfer) starts afresh.
size_t onHeader(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->headerBytes = 0;
  }
  t->headerBytes += n;
  if (t->headerBytes > t->limits->MaxHeaderBytes) {
    t->stop = Error("response header too large");
    return 0;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.starts_with("HTTP/")) return n;
  t->headers[asciiLower(line.substr(0, colon))] = std::string(trimSpace(line.substr(colon + 1)));
  return n;
}

// A list of header lines for libcurl, freed with the object.
class HeaderList {
 public:
  HeaderList(const Curl& c, const std::vector<std::string>& lines) : c_(c) {
    for (const std::string& line : lines) list_ = c_.slist_append(list_, line.c_str());
  }
  ~HeaderList() {
    if (list_ != nullptr) c_.slist_free_all(list_);
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  const Curl& c_;
  curl_slist* list_ = nullptr;
};

size_t onBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->started) {
    t->started = true;
    long status = 0;
    t->curl->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->passOn = status == 200;
    curl_off_t length = -1;
    t->curl->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->contentLength = length;
  }
  t->received += n;
  if (!t->passOn) {
    // A redirect's or an error page's body: nobody reads it, so an endless
    // one is cut off.
    if (t->received <= t->limits->MaxOtherBody) return n;
    t->cutShort = true;
    return 0;
  }
  if (t->received > t->maxBytes) {
    t->stop = Error::wrapping(fmt::format("body exceeds {} bytes", t->maxBytes), {ErrBodyTooLarge});
    return 0;
  }
  if (auto st = (*t->sink)(std::string_view(data, n), t->contentLength); !st) {
    t->stop = st.error();
    return 0;
  }
  return n;
}

// Sets libcurl options one after another; the first refusal is kept.
class Options {
 public:
  Options(const Curl& c, CURL* h) : c_(c), h_(h) {}
  template <typename T>
  Options& set(CURLoption option, T value, const char* name) {
    if (!error_) {
      if (CURLcode rc = c_.easy_setopt(h_, option, value); rc != CURLE_OK) {
        error_ = Error(fmt::format("cannot set {}: {}", name, c_.easy_strerror(rc)));
      }
    }
    return *this;
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  const Curl& c_;
  CURL* h_;
  std::optional<Error> error_;
};

#define JEV_SETOPT(opts, option, value) (opts).set(option, value, #option)

// Prepares the handle for one hop of a request.
Status configure(const Curl& c, CURL* h, const std::string& url, const ClientOptions& limits,
                 std::chrono::milliseconds left, Transfer& t, char* errbuf, curl_slist* headers) {
  c.easy_reset(h);
  Options o(c, h);
  JEV_SETOPT(o, CURLOPT_URL, url.c_str());
  JEV_SETOPT(o, CURLOPT_PROTOCOLS_STR, "http,https");
  JEV_SETOPT(o, CURLOPT_FOLLOWLOCATION, 0L);
  JEV_SETOPT(o, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  JEV_SETOPT(o, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, limits.ConnectTimeout).count()));
  JEV_SETOPT(o, CURLOPT_LOW_SPEED_LIMIT, limits.LowSpeedBytes);
  JEV_SETOPT(o, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTime.count()));
  JEV_SETOPT(o, CURLOPT_NOSIGNAL, 1L);
  JEV_SETOPT(o, CURLOPT_ERRORBUFFER, errbuf);
  JEV_SETOPT(o, CURLOPT_WRITEFUNCTION, &onBody);
  JEV_SETOPT(o, CURLOPT_WRITEDATA, &t);
  JEV_SETOPT(o, CURLOPT_HEADERFUNCTION, &onHeader);
  JEV_SETOPT(o, CURLOPT_HEADERDATA, &t);
  if (headers != nullptr) JEV_SETOPT(o, CURLOPT_HTTPHEADER, headers);
  if (std::string ca = getenvOr("JEV_CA_BUNDLE"); !ca.empty()) JEV_SETOPT(o, CURLOPT_CAINFO, ca.c_str());
  if (o.error()) return fail(*o.error());
  return {};
}

#undef JEV_SETOPT

// `location` resolved against `base` as libcurl resolves a redirect; empty
// when either cannot be read.
std::string resolveLocation(const Curl& c, const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(c.url_cleanup)> u(c.url(), c.url_cleanup);
  char* out = nullptr;
  if (!u || c.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      c.url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      c.url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
    return "";
  }
  std::string resolved = out;
  c.free(out);
  return resolved;
}

// Where a redirect answer points ("" for none). libcurl works it out only
// for an answer read to its end: one whose body was cut off is resolved here.
std::string redirectTarget(const Curl& c, CURL* h, const Transfer& t, const std::string& current) {
  char* next = nullptr;
  c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
  if (next != nullptr) return next;
  auto location = t.headers.find("location");
  if (!t.cutShort || location == t.headers.end() || location->second.empty()) return "";
  return resolveLocation(c, current, location->second);
}

// The host (and port) of `url`, without user information.
std::string authorityOf(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = url.substr(start, url.find_first_of("/?#", start) - start);
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

// Why a hop failed, in plain words: our own where the cause is the
// network's (libcurl's text repeats the address and names no next step).
std::string transportReason(const Curl& c, CURLcode rc, const Transfer& t, const char* errbuf, std::string_view url) {
  // libcurl refuses a header line beyond its own limit as a failed
  // allocation, before the body and before our header callback sees it.
  if (rc == CURLE_OUT_OF_MEMORY && !t.started) return "response header too large";
  if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    return fmt::format("cannot find the host {}; check the address and the network", authorityOf(url));
  }
  if (rc == CURLE_COULDNT_CONNECT) {
    return fmt::format("cannot connect to {}; check the address and that the server is running", authorityOf(url));
  }
  return errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
}

}  // namespace

const Error ErrBodyTooLarge = Error::sentinel("body too large");

const Error& reasonOf(const Error& err) {
  bool wrapped = err.message().starts_with("fetch \"") && err.causes().size() == 1;
  return wrapped ? err.causes().front() : err;
}

struct Client::Impl {
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  ~Impl() {
    if (handle != nullptr) curl->easy_cleanup(handle);
  }
};

Client::Client(ClientOptions options) : options_(options) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::Get(const std::string& url, const Sink& sink, uint64_t maxBytes,
                             const RequestOptions& options) {
  auto fail_ = [&](const std::string& why) { return fail(errorf("fetch {}: {}", goQuote(url), Error(why))); };
  auto curl = loadCurl();
  if (!curl) return fail(curl.error());
  if (!impl_) {
    impl_ = std::make_unique<Impl>();
    impl_->curl = *curl;
    impl_->handle = (*curl)->easy_init();
    if (impl_->handle == nullptr) return fail_("cannot start a transfer");
  }
  const Curl& c = **curl;
  CURL* h = impl_->handle;
  auto deadline = std::chrono::steady_clock::now() + options_.Timeout;
  HeaderList headers(c, options.Headers);
  std::string current = url;
  for (int hop = 0;; ++hop) {
    std::string scheme = schemeOf(current);
    if (scheme != "http" && scheme != "https") return fail_("scheme " + goQuote(scheme) + " is neither http nor https");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail_("timed out");
    Transfer t{.curl = &c, .handle = h, .sink = &sink, .maxBytes = maxBytes, .limits = &options_};
    char errbuf[CURL_ERROR_SIZE] = "";
    if (auto st = configure(c, h, current, options_, left, t, errbuf, headers.get()); !st) {
      return fail(errorf("fetch {}: {}", goQuote(url), st.error()));
    }
    CURLcode rc = c.easy_perform(h);
    if (t.stop) return fail(errorf("fetch {}: {}", goQuote(url), *t.stop));
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cutShort))
      return fail_(transportReason(c, rc, t, errbuf, current));
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400 && status != 304) {
      if (std::string target = redirectTarget(c, h, t, current); !target.empty()) {
        if (hop + 1 > options.MaxRedirects) {
          return fail_(fmt::format("more than {} redirects", options.MaxRedirects));
        }
        if (scheme == "https" && schemeOf(target) != "https") {
          return fail_("redirect from https to " + goQuote(target) + " refused");
        }
        if (options.CheckRedirect) {
          if (auto st = options.CheckRedirect(target); !st)
            return fail(errorf("fetch {}: {}", goQuote(url), st.error()));
        }
        current = std::move(target);
        continue;
      }
    }
    if (status == 200 && !t.started) {
      // An empty body: the sink still hears of the answer.
      curl_off_t length = -1;
      c.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (auto st = sink({}, length); !st) return fail(errorf("fetch {}: {}", goQuote(url), st.error()));
      t.contentLength = length;
    }
    return Response{.Status = status, .ContentLength = t.contentLength, .Headers = std::move(t.headers)};
  }
}

}  // namespace jev::util::http
