// The HTTP client against hostile loopback servers: each is given up within
// seconds, not after the request's whole time-out.
#include "util/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "support.h"
#include "util/fs.h"

namespace jev::util::http {
namespace {

using namespace std::chrono_literals;

// A TCP port on loopback that accepts connections (the kernel does, from the
// backlog) and never says a word: no HTTP answer, no TLS handshake.
class SilentServer {
 public:
  // The socket is bound to port 0 on loopback because addr starts zeroed, so the kernel picks a
  // free port. getsockname then writes the chosen port back into addr. If any of the three calls
  // fails the constructor throws, so a test never runs against a server whose port_ is still 0.
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    // With a backlog of 8, the kernel completes connections into the queue although accept is
    // never called. A client therefore connects and then waits for bytes that never come.
    if (::bind(fd_.get(), sa, len) != 0 || ::listen(fd_.get(), 8) != 0 || ::getsockname(fd_.get(), sa, &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    // sin_port holds the port in network byte order; ntohs turns it into the number that url
    // prints.
    port_ = ntohs(addr.sin_port);
  }
  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  // The listening socket is kept for the server's lifetime; the only connections are the
  // unaccepted ones queued on it.
  UniqueFd fd_;
  int port_ = 0;
};

// One fetch's result, the bytes its sink collected, and its wall time. The tests compare the time
// with 20 seconds to show that a limit, not the 120-second whole time-out, ended the fetch.
struct Outcome {
  Result<Response> response;
  std::string body;
  double seconds;
};

// The sink appends each chunk and returns an empty Status so the transfer goes on. The last
// argument, 1 << 20 (1,048,576 bytes), is the body limit given to Get. Time comes from
// steady_clock, so changes to the wall clock cannot skew it.
Outcome get(Client& client, const std::string& url) {
  std::string body;
  auto start = std::chrono::steady_clock::now();
  auto response = client.Get(
      url,
      [&](std::string_view chunk, int64_t) -> Status {
        body.append(chunk);
        return {};
      },
      1 << 20);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {std::move(response), std::move(body), seconds};
}

// A scheme other than http or https is refused with the whole URL and the scheme named in the
// message.
TEST(HttpClientTest, DefaultLimits) {
  ClientOptions o;
  EXPECT_EQ(o.ConnectTimeout, 30s);
  EXPECT_EQ(o.LowSpeedBytes, 1024);
  EXPECT_EQ(o.LowSpeedTime, 30s);
  EXPECT_EQ(o.MaxOtherBody, 65536u);
  EXPECT_EQ(Client(10s).Get("ftp://x/", {}, 1).error().message(),
            "fetch \"ftp://x/\": scheme \"ftp\" is neither http nor https");
}

// Members are initialised in declaration order, which this test relies on. serve is created inside
// t before server is built over it, and each test gets its own directory and servers.
class HostileServerTest : public ::testing::Test {
 protected:
  test::TempDir t;
  std::string serve = t.mkdir("serve");
  test::HttpServer server{serve};
  SilentServer silent;
  // The limits shrunk so that a test waits about a second (libcurl counts
  // the low-speed time in whole seconds), never 30; the whole time-out
  // stays long, so only the limits can end these requests.
  ClientOptions limits{.Timeout = 120s, .ConnectTimeout = 500ms, .LowSpeedTime = 1s};
};

// An error status with an endless body still ends as a result: its status comes back and the sink
// gets no bytes. A 302 with an endless body is followed to /files/ok, which serves the "done"
// written into serve/ok.
TEST_F(HostileServerTest, EndlessBodiesOfOtherAnswersAreCutOff) {
  t.write("serve/ok", "done");
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/endless/404", 404, ""},
      {"/endless/500", 500, ""},
      {"/endless/302?to=/files/ok", 200, "done"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new Client built with the shrunk limits.
    Client client(limits);
    Outcome got = get(client, server.url(c.path));
    ASSERT_TRUE(got.response) << c.path << ": " << got.response.error().message();
    EXPECT_EQ(got.response->Status, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
    EXPECT_LT(got.seconds, 20) << c.path;
  }
}

// Four ways a server can hang a fetch, each of which must end in an error naming the URL and the
// reason.
TEST_F(HostileServerTest, StalledAndSilentServersAreGivenUp) {
  struct Case {
    std::string name;
    std::string url;
    std::string reason;  // part of the error
  };
  const Case cases[] = {
      {"stall after a few bytes", server.url("/stall/10"), "Operation too slow"},
      {"one byte per second", server.url("/drip"), "Operation too slow"},
      {"no answer to a request", silent.url("http"), "Operation too slow"},
      {"no TLS handshake", silent.url("https"), "SSL connection timeout"},
  };
  // All at once: each waits out its own limit.
  std::vector<std::future<Outcome>> outcomes;
  // std::launch::async puts each fetch on its own thread, so the waits overlap instead of adding
  // up. The url is copied into the lambda, and this is captured for limits.
  for (const Case& c : cases) {
    outcomes.push_back(std::async(std::launch::async, [this, url = c.url] {
      Client client(limits);
      return get(client, url);
    }));
  }
  // Futures are read in the order of cases, so outcomes[i] belongs to cases[i]. get blocks until
  // that fetch ends.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Outcome got = outcomes[i].get();
    ASSERT_FALSE(got.response) << c.name;
    const std::string& message = got.response.error().message();
    EXPECT_TRUE(message.starts_with("fetch \"" + c.url + "\": ")) << message;
    // Only the reason is searched for, so the wording around it may vary.
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    EXPECT_LT(got.seconds, 20) << c.name;
  }
}

// The first two header sizes are refused with a message of their own, not a generic failure. The
// third, with 1000-byte values, passes, and its header x-big-19 reaches Headers unchanged.
TEST_F(HostileServerTest, OversizedHeadersAreRefusedAsSuch) {
  for (const std::string path : {"/header/1048576/1", "/header/60000/8"}) {
    Client client(limits);
    Outcome got = get(client, server.url(path));
    ASSERT_FALSE(got.response) << path;
    EXPECT_EQ(got.response.error().message(), "fetch \"" + server.url(path) + "\": response header too large");
  }
  Client client(limits);
  Outcome fine = get(client, server.url("/header/1000/20"));
  ASSERT_TRUE(fine.response) << fine.response.error().message();
  EXPECT_EQ(fine.body, "ok");
  EXPECT_EQ(fine.response->Headers["x-big-19"], std::string(1000, 'a'));
}

// The body of 100,000 bytes passes a limit of 1000 bytes and the sink discards every chunk. The
// error must match ErrBodyTooLarge through errorIs, and its message must give the limit.
TEST_F(HostileServerTest, BodiesOverTheLimitAreMarked) {
  t.write("serve/big", std::string(100000, 'b'));
  Client client(limits);
  auto got = client.Get(
      server.url("/unsized/big"), [](std::string_view, int64_t) -> Status { return {}; }, 1000);
  ASSERT_FALSE(got);
  EXPECT_TRUE(errorIs(got.error(), ErrBodyTooLarge));
  EXPECT_EQ(got.error().message(), "fetch \"" + server.url("/unsized/big") + "\": body exceeds 1000 bytes");
}

TEST_F(HostileServerTest, AnOptionLibcurlRefusesIsAnError) {
  // libcurl takes no text option longer than 8,000,000 bytes.
  test::EnvGuard ca{"JEV_CA_BUNDLE", std::string(9'000'000, 'a')};
  // The 9,000,000-byte value in JEV_CA_BUNDLE is longer than the length stated above. The fetch
  // must therefore fail while the option is being set, with an error that names CURLOPT_CAINFO.
  Client client(limits);
  Outcome got = get(client, server.url("/files/x"));
  ASSERT_FALSE(got.response);
  EXPECT_EQ(got.response.error().message(), "fetch \"" + server.url("/files/x") +
                                                "\": cannot set CURLOPT_CAINFO: A libcurl function was given a "
                                                "bad argument");
}

}  // namespace
}  // namespace jev::util::http
