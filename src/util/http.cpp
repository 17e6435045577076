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
};

Result<const Curl*> loadCurl() {
  static const Result<Curl> api = []() -> Result<Curl> {
    auto lib = DynamicLibrary::open("libcurl.so.4");
    if (!lib) return fail(errorf("http: {}", lib.error()));
    Curl c{};
    bool ok = (*lib)->get(c.global_init, "curl_global_init") && (*lib)->get(c.easy_init, "curl_easy_init") &&
              (*lib)->get(c.easy_setopt, "curl_easy_setopt") && (*lib)->get(c.easy_perform, "curl_easy_perform") &&
              (*lib)->get(c.easy_getinfo, "curl_easy_getinfo") && (*lib)->get(c.easy_cleanup, "curl_easy_cleanup") &&
              (*lib)->get(c.easy_reset, "curl_easy_reset") && (*lib)->get(c.easy_strerror, "curl_easy_strerror") &&
              (*lib)->get(c.slist_append, "curl_slist_append") && (*lib)->get(c.slist_free_all, "curl_slist_free_all");
    if (!ok || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(Error("http: cannot start libcurl"));
    return c;
  }();
  if (!api) return fail(api.error());
  return &*api;
}

// The scheme of an absolute address, lower-cased ("" when there is none).
std::string schemeOf(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return "";
  return asciiLower(url.substr(0, colon));
}

// One transfer's state, seen by the write callback.
struct Transfer {
  const Curl* curl;
  CURL* handle;
  const Sink* sink;
  uint64_t maxBytes;
  uint64_t received = 0;
  bool passOn = false;  // the status is 200: the body is the caller's
  bool started = false;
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
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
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
  if (!t->passOn) return n;  // a redirect's or an error page's body
  t->received += n;
  if (t->received > t->maxBytes) {
    t->stop = Error(fmt::format("body exceeds {} bytes", t->maxBytes));
    return 0;
  }
  if (auto st = (*t->sink)(std::string_view(data, n), t->contentLength); !st) {
    t->stop = st.error();
    return 0;
  }
  return n;
}

}  // namespace

struct Client::Impl {
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  ~Impl() {
    if (handle != nullptr) curl->easy_cleanup(handle);
  }
};

Client::Client(std::chrono::milliseconds timeout) : timeout_(timeout) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::Get(const std::string& url, const Sink& sink, uint64_t maxBytes,
                             const RequestOptions& options) {
  auto fail_ = [&](const std::string& why) { return fail(errorf("Get {}: {}", goQuote(url), Error(why))); };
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
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  HeaderList headers(c, options.Headers);
  std::string current = url;
  for (int hop = 0;; ++hop) {
    std::string scheme = schemeOf(current);
    if (scheme != "http" && scheme != "https") return fail_("unsupported protocol scheme " + goQuote(scheme));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail_("timeout exceeded");
    Transfer t{.curl = &c, .handle = h, .sink = &sink, .maxBytes = maxBytes};
    char errbuf[CURL_ERROR_SIZE] = "";
    c.easy_reset(h);
    c.easy_setopt(h, CURLOPT_URL, current.c_str());
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
    if (headers.get() != nullptr) c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (std::string ca = getenvOr("JEV_CA_BUNDLE"); !ca.empty()) c.easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    CURLcode rc = c.easy_perform(h);
    if (t.stop) return fail(errorf("Get {}: {}", goQuote(url), *t.stop));
    if (rc != CURLE_OK) return fail_(errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc));
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400 && status != 304) {
      char* next = nullptr;
      c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (next != nullptr) {
        if (hop + 1 > options.MaxRedirects) {
          return fail_(fmt::format("stopped after {} redirects", options.MaxRedirects));
        }
        std::string target = next;
        if (scheme == "https" && schemeOf(target) != "https") {
          return fail_("redirect from https to " + goQuote(target) + " refused");
        }
        if (options.CheckRedirect) {
          if (auto st = options.CheckRedirect(target); !st) return fail(errorf("Get {}: {}", goQuote(url), st.error()));
        }
        current = std::move(target);
        continue;
      }
    }
    if (status == 200 && !t.started) {
      // An empty body: the sink still hears of the answer.
      curl_off_t length = -1;
      c.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (auto st = sink({}, length); !st) return fail(errorf("Get {}: {}", goQuote(url), st.error()));
      t.contentLength = length;
    }
    return Response{.Status = status, .ContentLength = t.contentLength, .Headers = std::move(t.headers)};
  }
}

}  // namespace jev::util::http
