// The catalog a new user meets: the starter catalog from any folder, the
// user's own tools and profiles in the data root laid over it, and a course's
// folder in the working directory used alone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "jev_test.h"
#include "support.h"

namespace jev::test {
namespace {

// The fixed first and last lines of jev list --all; several tests compare whole outputs between
// them.
const std::string kHeader = "Available tools in catalog:\n\n";
const std::string kFooter = "\nUse 'jev install <tool>' to install\n";

// One line of `jev list --all` for a version not installed.
std::string row(const std::string& id, const std::string& version, const std::string& text) {
  // Four spaces, then the id left-aligned in 12 columns and the version in 8 after a v; for
  // example a two-letter id gets 10 trailing spaces and version 1.8.2 gets 3.
  return fmt::format("    {:<12} v{:<8} - {}\n", id, version, text);
}

// Minimal tool YAML: the id doubles as the name, with one description and one version, which is
// enough for a list row.
std::string toolFile(const std::string& id, const std::string& description, const std::string& version) {
  return "id: " + id + "\nname: " + id + "\ndescription: " + description + "\nversions:\n  - version: \"" + version +
         "\"\n";
}

using StarterCatalogTest = JevTest;

// Neither the working directory nor the data root has a catalog, so the starter catalog is listed;
// at least 60 rows plus the 4 newlines of header and footer are expected.
TEST_F(StarterCatalogTest, ListAllFromAnEmptyFolderShowsTheStarterCatalog) {
  RunResult r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(kHeader)) << r.out;
  EXPECT_NE(r.out.find(row("jq", "1.8.2", "Command-line JSON processor [latest]")), std::string::npos) << r.out;
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 60 + 4);

  // --category keeps the network tools and drops tools from other categories.
  r = jev({"list", "--all", "--category", "network"});
  EXPECT_NE(r.out.find("  nmap "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  jq "), std::string::npos) << r.out;
}

// A data-root tool whose id matches a starter tool replaces it in place; a new id, even from a
// subfolder, is appended after all starter tools.
TEST_F(StarterCatalogTest, TheUsersToolsReplaceStarterToolsByIDAndAddTheirOwn) {
  dir.write("home/.jev/catalog/jq.yaml", toolFile("jq", "My own jq", "1.7.1"));
  dir.write("home/.jev/catalog/course/mytool.yaml", toolFile("mytool", "Course tool", "2"));
  RunResult r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  size_t mine = r.out.find(row("jq", "1.7.1", "My own jq"));
  ASSERT_NE(mine, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Command-line JSON processor"), std::string::npos) << "replaced";
  EXPECT_LT(mine, r.out.find("  nmap ")) << "in the starter tool's place";
  EXPECT_TRUE(r.out.ends_with(row("mytool", "2", "Course tool") + kFooter)) << "added at the end";

  // One unparsable file in the data root's catalog fails the whole listing with exit 1, naming the
  // file and the YAML line.
  dir.write("home/.jev/catalog/bad.yaml", "id: [\n");
  r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: failed to load catalog: engine: load catalog: parse " + dir.sub("home/.jev") +
                       "/catalog/bad.yaml: yaml: line "),
            std::string::npos)
      << r.err;
}

// Once the working directory has a catalog folder, neither the starter tools nor the data root's
// tools appear.
TEST_F(StarterCatalogTest, AWorkingDirectoryCatalogWinsAlone) {
  dir.write("home/.jev/catalog/mine.yaml", toolFile("mine", "Mine", "1"));
  dir.write("work/catalog/course.yaml", toolFile("course", "The course's tool", "3"));
  RunResult r = jev({"list", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kHeader + row("course", "3", "The course's tool") + kFooter);
}

// With no arguments apply lists profiles, and the tool overlay rules hold for them too: a
// data-root profile replaces a starter profile with the same id, a new one is appended last, and a
// working-directory folder is shown alone.
TEST_F(StarterCatalogTest, ProfilesComeFromTheSamePlaces) {
  RunResult r = jev({"apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Available profiles:\n\n")) << r.out;
  EXPECT_NE(r.out.find("  intro-security       Scanning, packet capture"), std::string::npos) << r.out;

  dir.write("home/.jev/profiles/intro.yaml",
            "id: intro-security\nname: Intro\ndescription: My intro course\ntools: [nmap]\n");
  dir.write("home/.jev/profiles/zz.yaml", "id: zz-mine\nname: Mine\ndescription: My profile\ntools: [jq]\n");
  r = jev({"apply"});
  EXPECT_NE(r.out.find("  intro-security       My intro course\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Scanning, packet capture"), std::string::npos) << r.out;
  // The tool line is indented 23 spaces, which aligns it with the description column: 2 of indent
  // plus the id padded to 21.
  EXPECT_TRUE(r.out.ends_with("  zz-mine              My profile\n" + std::string(23, ' ') +
                              "Tools: jq\n\nUsage: jev apply <profile-id>\n"))
      << r.out;

  dir.write("work/profiles/course.yaml", "id: course\nname: C\ndescription: The course\ntools: [x]\n");
  r = jev({"apply"});
  EXPECT_EQ(r.out, "Available profiles:\n\n  course               The course\n" + std::string(23, ' ') +
                       "Tools: x\n\nUsage: jev apply <profile-id>\n");
}

// The starter's jq is a release download first and apt's package after it.
// Downloads go through a loopback proxy that refuses them, so the release
// host is never reached and apt's stand-in installs jq: a stand-in apt-get
// puts a jq on PATH, which the data root's bin then runs.
TEST_F(StarterCatalogTest, JqFallsBackToAptWhenItsDownloadFails) {
  // Both folders come first on PATH: one holds scripts named after the package tools, the other
  // stays empty until a script writes the tool's executable into it.
  std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
  // Each script appends its own name and arguments to calls.log; called as sudo it runs its
  // arguments, and otherwise it writes an executable into sysbin that prints a fixed line.
  const std::string standIn = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>" + dir.sub("calls.log") +
                              "\n[ \"$(basename \"$0\")\" = sudo ] && exec \"$@\"\n" +
                              "printf '#!/bin/sh\\necho system jq\\n' >" + sysbin + "/jq\nchmod 755 " + sysbin +
                              "/jq\n";
  for (const char* name : {"apt-get", "sudo"}) dir.write(std::string("fakes/") + name, standIn, 0755);
  HttpServer proxy{dir.mkdir("proxy")};  // answers CONNECT with 501
  // Both spellings of the proxy variables point at that server and both no-proxy spellings are
  // unset, so the release download goes through the proxy and fails.
  RunResult r = jev({"install", "jq", "-v"}, {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"},
                                              {"https_proxy", proxy.url("")},
                                              {"HTTPS_PROXY", proxy.url("")},
                                              {"no_proxy", std::nullopt},
                                              {"NO_PROXY", std::nullopt}});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("http: downloading https://github.com/jqlang/jq/releases/download/jq-1.8.2/jq-linux-"),
            std::string::npos)
      << all;
  EXPECT_NE(r.out.find("jq@1.8.2 installed"), std::string::npos) << r.out;
  // As root the package tool is called directly; any other user goes through sudo, which then runs
  // it, so two lines are logged.
  EXPECT_EQ(readFileOrEmpty(dir.sub("calls.log")),
            (::geteuid() == 0 ? "" : "sudo apt-get install -y jq\n") + std::string("apt-get install -y jq\n"));
  // The data root's bin entry runs the executable that the package step placed in sysbin.
  EXPECT_EQ(run(dir.sub("home/.jev/bin/jq"), {}).out, "system jq\n");
}

}  // namespace
}  // namespace jev::test
