// The service against a fake engine: each request line and the exact lines
// it is answered with.
#include "serve/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_engine.h"
#include "support.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/process_internal.h"

namespace jev::serve {
namespace {

// What one run of the service gave: the status Run returned, and each newline-terminated line it
// wrote.
struct Served {
  Status status;
  std::vector<std::string> lines;
};

// Each test gets a fresh temporary directory and fake engine. eng.calls builds up across serve()
// calls within one test.
class ServeTest : public ::testing::Test {
 protected:
  test::TempDir t;
  FakeEngine eng;

  // Runs the service over `input` (from a file, to a file) and splits what it wrote into lines.
  Served serve(const std::string& input) {
    // Input goes through a real file, so Run reads from a descriptor until end of file.
    std::string in = t.write("in", input), out = t.sub("out");
    int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    // O_TRUNC makes a second serve() in the same test start from empty output.
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Run returns only when it stops reading. The descriptors are closed after it returns.
    Served s{serve::Run(eng, inFd, outFd), {}};
    ::close(inFd);
    ::close(outFd);
    std::string text = test::readFileOrEmpty(out);
    // Splits on '\n' only, so text after the last newline is not kept; the check below catches
    // such a tail.
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      s.lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_TRUE(text.empty() || text.ends_with('\n')) << "whole lines only";
    return s;
  }
  // For requests that must get exactly one line. It returns "" when there is none, so the
  // comparison fails instead of indexing an empty vector.
  std::string answer(const std::string& request) {
    Served s = serve(request + "\n");
    EXPECT_TRUE(s.status) << s.status.error().message();
    EXPECT_EQ(s.lines.size(), 1u) << request;
    return s.lines.empty() ? "" : s.lines[0];
  }
  // The id is raw JSON text, so "null", "1.10" or a quoted string go out as written. With empty
  // params, the params member is left out entirely.
  static std::string req(const std::string& id, const std::string& method, const std::string& params = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"" +
           (params.empty() ? "" : ",\"params\":" + params) + "}";
  }
  // An empty id leaves the id member out, which is the form used when a request could not be read
  // far enough to have one. "result":null always comes before "error".
  static std::string error(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0",)" + (id.empty() ? "" : "\"id\":" + id + ",") + R"("result":null,"error":{"code":)" +
           std::to_string(code) + R"(,"message":")" + message + "\"}}";
  }
  static std::string result(const std::string& id, const std::string& value) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + value + "}";
  }
};

TEST_F(ServeTest, OneAnswerPerRequest) {
  struct Case {
    std::string request, want;
  } cases[] = {
      {req("1", "engine.platform"), result("1", "\"linux-amd64\"")},
      {req("null", "engine.platform"), result("null", "\"linux-amd64\"")},
      {req("0", "engine.isInPath"), result("0", "true")},
      {req("2", "engine.catalog"), result("2", "[]")},
      {req("3", "engine.checkUpdates"), result("3", "null")},
      {req("4", "engine.jevRoot", "[\"ignored\"]"), result("4", "\"/home/u/.jev\"")},
      {req("5", "engine.settings.groups"), result("5", "[]")},
      {req("6", "engine.findProfileByCourseCode", R"({"code":"X"})"), result("6", "null")},
      {req("7", "engine.binaryPath", R"({"tool_id":"<b>"})"),
       result("7", R"("/home/u/.jev/tools/\u003cb\u003e/1/bin/\u003cb\u003e")")},
      {R"({"jsonrpc":"1.0","id":"a","method":"engine.platform"})", error("\"a\"", -32600, "expected jsonrpc=2.0")},
      {R"({"jsonrpc":2,"id":1,"method":"engine.platform"})",
       error("", -32700, "parse error: json: request member jsonrpc: expected a string, found a number")},
      {R"([{"jsonrpc":"2.0","id":1,"method":"engine.platform"}])",
       error("", -32700, "parse error: json: expected a request object, found an array")},
      {R"({"jsonrpc":"2.0","id":8})", error("8", -32600, "missing method")},
      {req("9", "Engine.platform"), error("9", -32601, "unknown method: Engine.platform")},
      {req("10", "engine.platform "), error("10", -32601, "unknown method: engine.platform ")},
      {req("11", "engine.binaryPath"), error("11", -32602, "tool_id is required")},
      {req("12", "engine.binaryPath", "null"), error("12", -32602, "tool_id is required")},
      {req("13", "engine.binaryPath", "{}"), error("13", -32602, "tool_id is required")},
      {req("14", "engine.binaryPath", "[1]"), error("14", -32602, "json: params: expected an object, found an array")},
      {req("15", "engine.binaryPath", R"({"tool_id":7})"),
       error("15", -32602, "json: params.tool_id: expected a string, found a number")},
      {req("16", "engine.removeTool", R"({"tool_id":"nmap"})"),
       error("16", -32602, "tool_id and version are required")},
      {req("17", "engine.binaryPath", R"({"tool_id":"missing"})"),
       error("17", -32603, "engine: tool missing is not installed")},
      {req("18", "engine.settings.set", R"({"id":"timeout","value":"1"})"),
       error("18", -32603, "settings manager not available")},
      {req("19", "engine.applyProfile", R"({"profile_id":"nope"})"),
       error("19", -32602, "profile or profile_id is required")},
      {req("20", "engine.installDotfile", "{}"), error("20", -32602, "dotfile or dotfile_id is required")},
      {req("21", "engine.dotfiles.scan", "{}"), error("21", -32602, "repo_url is required")},
      {req("22", "engine.bubble.stop", "{}"), error("22", -32602, "root_path is required")},
      {req("23", "engine.updateAll"),
       result("23", R"([{"tool_id":"demo","result":{"ToolID":"","Version":"","InstallDir":"","Symlinks":[],)"
                    R"("DotfileResults":null}},{"tool_id":"other","error":"engine: update other: boom"}])")},
      {std::string(20000, '['), error("", -32700, "parse error: exceeded max depth")},
  };
  // Each request runs in its own run of the service, so cases cannot affect one another.
  for (const Case& c : cases) EXPECT_EQ(answer(c.request), c.want) << c.request;
  // Only the prefix is pinned; the parser's own description of bad text is not.
  EXPECT_TRUE(answer("not json")
                  .starts_with(R"({"jsonrpc":"2.0","result":null,"error":{"code":-32700,"message":"parse error: )"));
}

TEST_F(ServeTest, IdsAreEchoedAsSent) {
  struct Case {
    std::string sent, echoed;
  } cases[] = {
      {"1.10", "1.10"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"1e400", "1e400"},
      {"-0", "-0"},
      {"0.0000001", "0.0000001"},
      {"\"a\\u0041b\"", "\"a\\u0041b\""},
      {"\"<&>\"", "\"\\u003c\\u0026\\u003e\""},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    // An unknown-method error echoes the id exactly as a result does.
    EXPECT_EQ(answer(req(c.sent, "engine.platform")), result(c.echoed, "\"linux-amd64\"")) << c.sent;
    EXPECT_EQ(answer(req(c.sent, "engine.nope")), error(c.echoed, -32601, "unknown method: engine.nope")) << c.sent;
  }
  // The id's key may be escaped, and the last of repeated members counts.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","\u0069d":7,"method":"engine.platform"})"), result("7", "\"linux-amd64\""));
  // Of the two id members, 1 and then 2.50, the answer echoes 2.50 with its trailing zero.
  EXPECT_EQ(answer(R"({"id":1,"jsonrpc":"2.0","id":2.50,"method":"engine.platform"})"),
            result("2.50", "\"linux-amd64\""));
}

// An id is a string, a number or null; any other is refused unseen, and the
// answer's id is null.
TEST_F(ServeTest, IdsOfOtherKindsAreRefused) {
  struct Case {
    std::string sent, kind;
  } cases[] = {
      {"[1, {\"b\" : \"x y\"}]", "an array"},
      {R"({"a":[1,"x"]})", "an object"},
      {"{}", "an object"},
      {"true", "a boolean"},
      {"false", "a boolean"},
      {std::string(9990, '[') + std::string(9990, ']'), "an array"},
  };
  for (const Case& c : cases) {
    // A known and an unknown method get the same refusal, so the id is checked before the method
    // is looked up.
    for (const char* method : {"engine.platform", "engine.nope"}) {
      EXPECT_EQ(answer(req(c.sent, method)),
                error("null", -32600, "invalid id: expected a string, a number or null, found " + c.kind))
          << c.sent.substr(0, 40);
    }
  }
  // No engine call ran, so a request whose id is refused is never executed, even for a known
  // method.
  EXPECT_TRUE(eng.calls.empty());
}

// Nesting up to the service's own limit is handled without recursion (the
// sanitizers' larger frames would overflow the stack otherwise), in the id
// and in params alike; one level more is refused.
TEST_F(ServeTest, DeepRequestsUpToTheLimitAreServed) {
  // nested(n) gives n opening then n closing brackets: n levels of arrays.
  auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
  // With the request object, 9999 arrays in the id make 10000 levels, which still parse; the id is
  // then refused for being an array.
  EXPECT_EQ(answer(req(nested(9999), "engine.platform")),
            error("null", -32600, "invalid id: expected a string, a number or null, found an array"));
  // The request object, the params object and 9998 arrays again make 10000 levels. The extra
  // member is ignored, so only the missing tool_id is reported.
  EXPECT_EQ(answer(req("1", "engine.binaryPath", "{\"x\":" + nested(9998) + "}")),
            error("1", -32602, "tool_id is required"));
  EXPECT_EQ(answer(req("2", "engine.binaryPath", nested(9999))),
            error("2", -32602, "json: params: expected an object, found an array"));
  // 10001 arrays inside the request object go past the limit, so parsing fails and the answer has
  // no id.
  EXPECT_EQ(answer(req(nested(10001), "engine.platform")), error("", -32700, "parse error: exceeded max depth"));
  // 10000 arrays as the whole line still parse, and are then refused for not being a request
  // object.
  EXPECT_EQ(answer(nested(10000)), error("", -32700, "parse error: json: expected a request object, found an array"));
}

TEST_F(ServeTest, NotificationsBlankLinesAndLineEnds) {
  // The input holds a notification that runs but gets no answer, an empty line, a line holding
  // only \r, an unknown-method notification that is answered with an id-less error, and a final
  // request with no line end.
  Served s = serve(R"({"jsonrpc":"2.0","method":"engine.removeTool","params":{"tool_id":"a","version":"1"}})"
                   "\n\n\r\n"
                   R"({"jsonrpc":"2.0","method":"engine.nope"})"
                   "\r\n" +
                   req("1", "engine.platform"));  // the last line needs no line end
  ASSERT_TRUE(s.status);
  EXPECT_EQ(s.lines, (std::vector<std::string>{error("", -32601, "unknown method: engine.nope"),
                                               result("1", "\"linux-amd64\"")}));
  EXPECT_EQ(eng.calls, std::vector<std::string>{"RemoveTool a@1"}) << "a notification still runs";
  // Empty input ends the service successfully.
  EXPECT_TRUE(serve("").status);
}

TEST_F(ServeTest, ALineOverTheLimitEndsTheService) {
  // 5 << 20 is 5242880 spaces. The request before that line is answered; the one after it is never
  // read.
  Served s =
      serve(req("1", "engine.platform") + "\n" + std::string(5 << 20, ' ') + "\n" + req("2", "engine.platform") + "\n");
  // Unlike a malformed line, an overlong line is a read failure that makes Run return an error.
  ASSERT_FALSE(s.status);
  EXPECT_TRUE(s.status.error().message().starts_with("serve: read: ")) << s.status.error().message();
  EXPECT_EQ(s.lines, std::vector<std::string>{result("1", "\"linux-amd64\"")});
}

TEST_F(ServeTest, InvalidUTF8IsReadAsReplacementCharacters) {
  // The invalid byte in tool_id becomes a replacement character, both in the engine call and in
  // the answer.
  EXPECT_EQ(answer(req("1", "engine.binaryPath",
                       "{\"tool_id\":\"a\xff"
                       "b\"}")),
            result("1",
                   "\"/home/u/.jev/tools/a\xEF\xBF\xBD"
                   "b/1/bin/a\xEF\xBF\xBD"
                   "b\""));
}

TEST_F(ServeTest, InstallToolLooksUpIdsAndLogsBeforeItsResult) {
  catalog::Tool nmap{
      .ID = "nmap", .Name = "Nmap", .Versions = {{.Version = "7.80"}, {.Version = "7.94", .IsLatest = true}}};
  eng.tools = {nmap, {.ID = "empty", .Name = "Empty"}};
  // Two requests in one run. Without version_str the version marked IsLatest, 7.94, is installed;
  // with "7.80" that version is installed exactly.
  Served s = serve(req("1", "engine.installTool", R"({"tool_id":"nmap"})") + "\n" +
                   req("2", "engine.installTool", R"({"tool_id":"nmap","version_str":"7.80"})") + "\n");
  ASSERT_TRUE(s.status);
  // Each install writes its log line before its result, so two requests give four lines.
  ASSERT_EQ(s.lines.size(), 4u);
  // A logged line arrives as a "log" notification carrying params.line, escaped like any JSON
  // text.
  EXPECT_EQ(s.lines[0], R"({"jsonrpc":"2.0","method":"log","params":{"line":"installing nmap@7.94 \u003cnow\u003e"}})");
  EXPECT_TRUE(s.lines[1].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{)")) << s.lines[1];
  EXPECT_EQ(s.lines[2], R"({"jsonrpc":"2.0","method":"log","params":{"line":"installing nmap@7.80 \u003cnow\u003e"}})");
  EXPECT_EQ(eng.calls, (std::vector<std::string>{"InstallTool nmap@7.94", "InstallTool nmap@7.80"}));

  EXPECT_EQ(answer(req("3", "engine.installTool", R"({"tool_id":"zzz"})")), error("3", -32602, "tool not found: zzz"));
  // "9" is no listed version and no present major, so it is refused before the engine runs.
  EXPECT_EQ(answer(req("4", "engine.installTool", R"({"tool_id":"nmap","version_str":"9"})")),
            error("4", -32602, "version is required"));
  // A tool with no versions has no latest to fall back on.
  EXPECT_EQ(answer(req("5", "engine.installTool", R"({"tool_id":"empty"})")),
            error("5", -32602, "version is required"));
  // The engine's choice: a version text that is no version's own names a major.
  eng.tools.push_back(
      {.ID = "ncat",
       .Name = "Ncat",
       .Versions = {{.Version = "7.80", .MajorVersion = 7}, {.Version = "8.0", .MajorVersion = 8, .IsLatest = true}}});
  eng.calls.clear();
  // "7", "7.x" and "7.92" all resolve to the version whose MajorVersion is 7, which is 7.80, even
  // though 7.92 names no listed version.
  for (const char* wanted : {"7", "7.x", "7.92"}) {
    std::string params = std::string(R"({"tool_id":"ncat","version_str":")") + wanted + "\"}";
    EXPECT_EQ(serve(req("7", "engine.installTool", params) + "\n").lines.size(), 2u) << wanted;
  }
  EXPECT_EQ(eng.calls, std::vector<std::string>(3, "InstallTool ncat@7.80"));
  eng.tools.push_back({.ID = "broken", .Name = "B", .Versions = {{.Version = "1"}}});
  // The fake's log line still comes before its error, so the run writes two lines.
  Served broken = serve(req("6", "engine.installTool", R"({"tool_id":"broken"})") + "\n");
  ASSERT_EQ(broken.lines.size(), 2u);
  // An engine failure becomes -32603, carrying the engine's message unchanged.
  EXPECT_EQ(broken.lines[1], error("6", -32603, "engine: prepare bundle for broken@1: no method"));
}

// Whole records from the client are checked before the engine sees them.
TEST_F(ServeTest, RecordsFromTheClientAreChecked) {
  // Root is the temporary directory, so repo_dir checks run against real directories under
  // root/dotfiles.
  eng.root = t.path();
  t.mkdir("dotfiles/repo");
  t.mkdir("elsewhere");
  // dotfiles/link is a directory symlink to elsewhere. Its path lies under dotfiles, but it must
  // still be refused.
  std::filesystem::create_directory_symlink(t.sub("elsewhere"), t.sub("dotfiles/link"));
  // Builds installTool params that carry a whole tool and version instead of a tool_id, with one
  // http install method whose binary_name is given.
  auto tool = [&](const std::string& id, const std::string& version, const std::string& binary) {
    std::string method =
        R"({"type":"http","platforms":["linux-amd64"],"url":"https://h/x.tgz","sha256":"ab","binary_name":")" + binary +
        "\"}";
    return R"({"tool":{"id":")" + id + R"(","name":"T"},"version":{"version":")" + version +
           R"(","install_methods":[)" + method + "]}}";
  };
  // Builds applyImported params with one config whose source is given.
  auto imported = [&](const std::string& dir, const std::string& source) {
    return R"({"repo_dir":")" + dir + R"(","configs":[{"name":"n","source":")" + source + R"(","target":".x"}]})";
  };
  struct Case {
    // Every case is refused with -32602, naming the bad value. The cases are ids and versions that
    // are not a single path element, a binary_name with directories, a repo_dir that is outside
    // root/dotfiles, equal to it or reached through a symlink, and config sources that leave the
    // repo by .. or are absolute.
    std::string method, params, message;
  } cases[] = {
      {"engine.installTool", tool("../evil", "1", "t"),
       "tool id \"../evil\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"},
      {"engine.installTool", tool("ok", "../1", "t"), "invalid version \"../1\": must be a single path element"},
      {"engine.installTool", tool("ok", "1", "../../bin/sh"),
       "tool \"ok\" version \"1\": install_methods[0]: invalid binary_name \"../../bin/sh\": must be a single path "
       "element"},
      {"engine.installTool",
       R"({"tool":{"id":"ok","name":"T"},"version":{"version":"1","install_methods":[{"type":"warp"}]}})", ""},
      {"engine.removeTool", R"({"tool_id":"a","version":".."})",
       "invalid version \"..\": must be a single path element"},
      {"engine.updateTool", R"({"tool_id":"a/b"})", "invalid tool_id \"a/b\": must be a single path element"},
      {"engine.applyProfile", R"({"profile":{"id":"p","tools":["../x"]}})",
       "invalid tool id \"../x\": must be a single path element"},
      {"engine.applyProfile", R"({"profile":{"id":"p","dotfiles":["a/b"]}})",
       "invalid dotfile id \"a/b\": must be a single path element"},
      {"engine.installDotfile", R"({"dotfile":{"id":".."}})",
       "invalid dotfile id \"..\": must be a single path element"},
      {"engine.dotfiles.applyImported", imported(t.sub("elsewhere"), "a"),
       "repo_dir must be a working copy directly under " + t.sub("dotfiles")},
      {"engine.dotfiles.applyImported", imported(t.sub("dotfiles/link"), "a"),
       "repo_dir must be a working copy directly under " + t.sub("dotfiles")},
      {"engine.dotfiles.applyImported", imported(t.sub("dotfiles"), "a"),
       "repo_dir must be a working copy directly under " + t.sub("dotfiles")},
      {"engine.dotfiles.applyImported", imported(t.sub("dotfiles/repo"), "../../elsewhere/x"),
       "config source \"../../elsewhere/x\" is not inside repo_dir"},
      {"engine.dotfiles.applyImported", imported(t.sub("dotfiles/repo"), "/etc/passwd"),
       "config source \"/etc/passwd\" is not inside repo_dir"},
  };
  for (const Case& c : cases) {
    std::string got = answer(req("1", c.method, c.params));
    // The unknown method type "warp" is refused as well, but only its code is pinned, not its
    // message.
    if (c.message.empty()) {
      EXPECT_TRUE(got.starts_with(R"({"jsonrpc":"2.0","id":1,"result":null,"error":{"code":-32602,)")) << got;
    } else {
      // The messages contain quotes, so the expected text is JSON-escaped the way the service
      // writes it.
      EXPECT_EQ(got, error("1", -32602, test::jsonEscaped(c.message))) << c.method << " " << c.params;
    }
  }
  // The engine was called for none of the refused requests.
  EXPECT_TRUE(eng.calls.empty()) << eng.calls[0];

  // A trailing slash on repo_dir and a source that goes down and back up ("sub/../a") are both
  // accepted. The fake records repo_dir as sent.
  EXPECT_EQ(answer(req("2", "engine.dotfiles.applyImported", imported(t.sub("dotfiles/repo/"), "sub/../a"))),
            result("2", R"({"dotfile_id":"imported","applied":["/home/u/.bashrc"]})"));
  Served ok = serve(req("3", "engine.installTool", tool("ok", "1", "ok-bin")) + "\n");
  ASSERT_EQ(ok.lines.size(), 2u);
  EXPECT_TRUE(ok.lines[1].starts_with(R"({"jsonrpc":"2.0","id":3,"result":{)")) << ok.lines[1];
  EXPECT_EQ(eng.calls,
            (std::vector<std::string>{"ApplyImportedDotfiles " + t.sub("dotfiles/repo/") + " 1", "InstallTool ok@1"}));
}

// An engine whose install runs a package manager that ignores SIGTERM, and
// then, as a resolver falls back to the next method, tries another.
class ChildRunningEngine : public FakeEngine {
 public:
  // The first child writes its pid to this file, which tells the test the child is running before
  // it closes the input.
  std::string marker;
  // Records how the first child ended and whether the second could start, for checking after the
  // service stops.
  std::string firstEnd, secondStart;
  Result<engine::InstallResult> InstallTool(const catalog::Tool&, const catalog::ToolVersion&) override {
    // The shell ignores SIGTERM and waits on a 60-second sleep, so only a SIGKILL ends it within
    // the test.
    auto first =
        util::process::runCaptured({.argv = {"/bin/sh", "-c", "trap '' TERM; echo $$ >" + marker + "; sleep 60 & wait"},
                                    .timeout = std::chrono::minutes(2)});
    firstEnd = first ? util::process::describe(first->status) : first.error().message();
    // Runs after the first child has been killed. By then the service is shutting down, so it has
    // to be refused.
    auto second = util::process::runCaptured({.argv = {"/bin/true"}, .timeout = std::chrono::minutes(2)});
    secondStart = second ? "started" : second.error().message();
    // The install fails with the first child's end, which the service sends back as the answer.
    return fail(Error("engine: prepare bundle for demo@1: " + firstEnd));
  }
};

// A client that leaves (its end of the input closed) while a request runs
// takes that request's children with it: SIGTERM, then SIGKILL after the
// grace, and no further child starts.
TEST(ServeChildrenTest, TheInputEndingMidRequestEndsItsChildren) {
  // Called at both ends of the test, around the shutdown it causes, which refuses new children as
  // secondStart shows.
  util::process::detail::reopenChildren();
  test::TempDir t;
  ChildRunningEngine eng;
  eng.marker = t.sub("started");
  // Pipes rather than files, so the input can stay open while the request runs and then be closed
  // from the test thread.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  eng.tools = {{.ID = "demo", .Name = "Demo", .Versions = {{.Version = "1"}}}};
  std::string request = R"({"jsonrpc":"2.0","id":1,"method":"engine.installTool","params":{"tool_id":"demo"}})"
                        "\n";
  // The request is written before the service starts. The write end stays open, so the service
  // keeps waiting for more input.
  ASSERT_TRUE(util::writeAll(in[1], request, "input"));
  Status served;
  std::thread service(
      [&] { served = serve::Run(eng, in[0], out[1], nullptr, {.childGrace = std::chrono::milliseconds(200)}); });
  // Waits up to about 10 seconds (1000 × 10 ms) for the first child to write its marker.
  for (int i = 0; i < 1000 && !std::filesystem::exists(eng.marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(eng.marker));
  ::close(in[1]);
  service.join();
  ::close(out[1]);
  // Input ending in the middle of a request is not a failure of Run.
  EXPECT_TRUE(served) << served.error().message();
  EXPECT_EQ(eng.firstEnd, "signal: killed");
  EXPECT_EQ(eng.secondStart, "cannot start /bin/true: jev is shutting down");
  std::string text(4096, '\0');
  // A single read of up to 4096 bytes. A failed read gives an empty text instead of a negative
  // size.
  text.resize(size_t(std::max<ssize_t>(::read(out[0], text.data(), text.size()), 0)));
  // The cut-off request is still answered, carrying the kill as the engine's error.
  EXPECT_NE(text.find(R"("id":1,"result":null,"error":{"code":-32603,"message":"engine: prepare bundle for demo@1: )"
                      R"(signal: killed"}})"),
            std::string::npos)
      << text;
  ::close(in[0]);
  ::close(out[0]);
  util::process::detail::reopenChildren();
}

}  // namespace
}  // namespace jev::serve
