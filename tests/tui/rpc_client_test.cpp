// The RPC client against fake services: small sh scripts that read request
// lines and print the lines a service would.
#include "tui/rpc_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace jev::tui {
namespace {

class RpcClientTest : public ::testing::Test {
 protected:
  test::TempDir dir;

  // A service that runs `script` with $SEEN naming a file for what it read.
  std::unique_ptr<RpcClient> start(const std::string& script) {
    // sh -c runs a first line that sets SEEN, so every script can write what it read to the "seen"
    // file in the temp dir.
    auto c = RpcClient::Start({"sh", "-c", "SEEN=" + dir.sub("seen") + "\n" + script});
    EXPECT_TRUE(c) << c.error().message();
    // On a failed start, the error has already been recorded as a test failure and nullptr is
    // returned.
    return c ? std::move(*c) : nullptr;
  }
  // Waits (generously) until the client has `n` log lines.
  static std::vector<std::string> logsOf(RpcClient& c, size_t n) {
    std::vector<std::string> all;
    // This is up to 1000 rounds of 10 ms, about ten seconds, before returning whatever has
    // arrived.
    for (int i = 0; i < 1000 && all.size() < n; ++i) {
      for (std::string& l : c.takeLogs()) all.push_back(std::move(l));
      if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
  }
};

TEST_F(RpcClientTest, MatchesOutOfOrderResponsesByIDAndQueuesLogs) {
  // The script reads both requests before replying. It prints a log notification first, then
  // answers id 2 before id 1, then a reply for id 3, which nobody sent. The client must route
  // replies by id and queue the log without treating the stray reply as fatal.
  auto c = start(R"(read a; read b; printf '%s\n%s\n' "$a" "$b" > "$SEEN"
echo '{"jsonrpc":"2.0","method":"log","params":{"line":"http: downloading x"}}'
echo '{"jsonrpc":"2.0","id":2,"result":{"n":2}}'
echo '{"jsonrpc":"2.0","id":1,"result":null,"error":{"code":-32603,"message":"engine: boom"}}'
echo '{"jsonrpc":"2.0","id":3,"result":"nobody asked"}'
cat > /dev/null)");
  auto first = c->send("engine.catalog");
  // IDs are assigned in send order starting at 1, as the seen file confirms.
  auto second = c->send("engine.removeTool", {{"tool_id", "a"}, {"version", "1"}});
  Result<Json> two = second.get();
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(*two, (Json{{"n", 2}}));
  Result<Json> one = first.get();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "engine: boom");
  // An error object from the service is an ordinary failure, not ErrServiceGone.
  EXPECT_FALSE(errorIs(one.error(), ErrServiceGone));
  EXPECT_EQ(logsOf(*c, 1), std::vector<std::string>{"http: downloading x"});
  EXPECT_FALSE(c->gone());
  // Each request is one line, and a request sent without params has no params member.
  EXPECT_EQ(
      test::readFileOrEmpty(dir.sub("seen")),
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"engine.catalog\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"engine.removeTool\",\"params\":{\"tool_id\":\"a\",\"version\":\"1\"}}"
      "\n");
}

TEST_F(RpcClientTest, AServiceThatStopsFailsEveryRequest) {
  struct Case {
    std::string name, script, message;
  } cases[] = {
      {"dies mid-request", "read a; echo 'Error: serve: read: line too long' >&2; exit 3",
       "the jev service stopped answering: it exited (status 3): serve: read: line too long"},
      {"an error line that would talk to the terminal",
       R"(read a; printf 'Error: \033]0;owned\007\033[2J \342\200\256gpj.exe\n' >&2; exit 1)",
       R"(the jev service stopped answering: it exited (status 1): \x1b]0;owned\x07\x1b[2J \u202egpj.exe)"},
      {"killed", "read a; kill -9 $$", "the jev service stopped answering: it exited (signal: killed)"},
      {"garbage", "read a; echo 'Segmentation fault'; sleep 30",
       "the jev service stopped answering: it wrote \"Segmentation fault\", which is no JSON-RPC message"},
      {"a JSON line that is no message", "read a; echo '[1,2]'; sleep 30",
       "the jev service stopped answering: it wrote \"[1,2]\", which is no JSON-RPC message"},
  };
  for (const Case& tc : cases) {
    auto c = start(tc.script);
    // This request is pending when the service dies, and its future must be completed with the
    // error rather than left waiting.
    auto pending = c->send("engine.installTool", {{"tool_id", "x"}});
    Result<Json> r = pending.get();
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().message(), tc.message) << tc.name;
    EXPECT_TRUE(errorIs(r.error(), ErrServiceGone)) << tc.name;
    // Later requests fail at once with the same error.
    Result<Json> later = c->call("engine.catalog");
    ASSERT_FALSE(later) << tc.name;
    EXPECT_EQ(later.error().message(), tc.message) << tc.name;
    ASSERT_TRUE(c->gone()) << tc.name;
  }
}

TEST_F(RpcClientTest, LeavingEndsAServiceThatIgnoresItsInput) {
  // trap '' TERM makes the shell ignore SIGTERM, so neither closing its input nor SIGTERM ends it.
  // The short AfterClose and AfterTerm waits keep the test quick.
  auto started =
      RpcClient::Start({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"},
                       {.AfterClose = std::chrono::milliseconds(100), .AfterTerm = std::chrono::milliseconds(200)});
  ASSERT_TRUE(started) << started.error().message();
  auto c = std::move(*started);
  auto pending = c->send("engine.restore");
  c.reset();  // ended with SIGKILL, or the test times out
  // Destroying the client completes the pending request with ErrServiceGone.
  Result<Json> r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errorIs(r.error(), ErrServiceGone));
}

TEST_F(RpcClientTest, ServiceCommandFollowsJEVBin) {
  {
    // EnvGuard sets JEV_BIN only for this block; with std::nullopt below, the variable is unset.
    test::EnvGuard bin("JEV_BIN", "/opt/x/jev");
    EXPECT_EQ(serviceCommand(), (std::vector<std::string>{"/opt/x/jev", "serve", "--stdio"}));
  }
  test::EnvGuard none("JEV_BIN", std::nullopt);
  EXPECT_EQ(serviceCommand(), (std::vector<std::string>{"jev", "serve", "--stdio"}));
}

TEST_F(RpcClientTest, AProgramThatCannotStartIsAnError) {
  // The path lies in the empty temp dir, so no such program exists and Start itself fails.
  auto c = RpcClient::Start({dir.sub("no-such-program")});
  ASSERT_FALSE(c);
}

}  // namespace
}  // namespace jev::tui
