// `jev serve --stdio` as the terminal UI runs it: the lines the installer's
// backends log while a tool installs reach the client as notifications.
#include <gtest/gtest.h>

#include "archives.h"
#include "support.h"
#include "util/sha256.h"

namespace jev::test {
namespace {

TEST(ServeStdioTest, InstallerLinesArriveAsLogNotifications) {
  TempDir dir;
  std::string serve = dir.mkdir("serve");
  HttpServer server{serve};
  writeArchive(serve + "/demo.tar.gz", {file("bin/demo", "#!/bin/sh\necho demo\n", 0755)});
  std::string url = server.url("/files/demo.tar.gz");
  dir.write("work/catalog/demo.yaml",
            "id: demo\nname: Demo\ndescription: d\nversions:\n  - version: \"1.0\"\n    major_version: 1\n"
            "    is_latest: true\n    install_methods:\n      - type: http\n"
            "        platforms: [linux-amd64, linux-arm64]\n        url: " +
                url + "\n        sha256: " + *util::sha256File(serve + "/demo.tar.gz") + "\n");
  RunResult r = run(jevBinary(), {"serve", "--stdio"},
                    {{"HOME", dir.sub("home")}, {"JEV_HOME", dir.sub("home/.jev")}, {"TMPDIR", dir.mkdir("tmp")}},
                    R"({"jsonrpc":"2.0","id":1,"method":"engine.installTool","params":{"tool_id":"demo"}})"
                    "\n",
                    dir.sub("work"));
  ASSERT_EQ(r.code, 0) << r.err;
  auto notified = [&](const std::string& line) {
    return r.out.find(R"({"jsonrpc":"2.0","method":"log","params":{"line":")" + line) != std::string::npos;
  };
  EXPECT_TRUE(notified("http: downloading " + url + "\"}}\n")) << r.out;
  EXPECT_TRUE(notified("http: SHA-256 verified for ")) << r.out;
  EXPECT_EQ(r.err.find("http: "), std::string::npos) << "nothing of the download on standard error:\n" << r.err;
  // The notifications come before the response, which ends the output.
  EXPECT_NE(r.out.find("\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace jev::test
