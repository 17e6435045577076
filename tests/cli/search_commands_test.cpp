// search, inspect, config inspect and verify, end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "archives.h"
#include "jev_test.h"
#include "util/json.h"
#include "util/sha256.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// Spliced into expected output wherever a command prints this separator between a command and its
// explanation, so the expectations match byte for byte.
const std::string kDash = "\xE2\x80\x94";
// Closing block shared by numbered search output and filtered listings; each test appends one
// example line built from its first result, as 'jev install 1' or 'jev apply 1'.
const std::string kNext =
    "Next steps:\n  jev install <id or number>   \xE2\x80\x94 install a tool\n"
    "  jev apply <id or number>     \xE2\x80\x94 apply a profile\n";

// Fixture with three catalog tools and one profile in the working directory, plus a two-entry
// community snapshot in the data root, so one query can hit all three sections of the search
// output.
class SearchCommandsTest : public JevTest {
 protected:
  // The data root under the fixture's home; the saved search and the index snapshot that the tests
  // read both live below it.
  std::string root = dir.sub("home/.jev");
  void SetUp() override {
    // One YAML file per tool, with the id also used as the name and a single version, which is
    // enough for search to list the tool with its description.
    for (auto [id, desc] :
         {std::pair{"nmap", "Network scanner"}, {"masscan", "Fast port scanner"}, {"jq", "JSON processor"}}) {
      dir.write(
          "work/catalog/" + std::string(id) + ".yaml",
          std::string("id: ") + id + "\nname: " + id + "\ndescription: " + desc + "\nversions:\n  - version: \"1\"\n");
    }
    // The profile's id differs from its file name: search output and the saved list use the id,
    // and the course code is printed in brackets after the description.
    dir.write(
        "work/profiles/ktx.yaml",
        "id: ktx-scan\nname: Kali scanning\ndescription: Scanning course\ncourse_code: KTX407BR2C\ntools: [nmap]\n");
    // Only the first entry matches the query used below; the second, with a nonzero star count,
    // shows up only when everything is listed.
    dir.write("home/.jev/index/snapshot.json",
              R"({"entries":[{"repo_url":"https://github.com/alice/scan-dots","owner":"alice","repo_name":"scan-dots",)"
              R"("name":"Scanner dotfiles","description":"Dotfiles for scanning","stars":0},)"
              R"({"repo_url":"https://github.com/bob/web","owner":"bob","repo_name":"web","name":"Web",)"
              R"("description":"Web things","stars":7}]})");
  }
  // Returns the saved list of the last search, or an empty string when none was written, so tests
  // can compare it whole.
  std::string lastSearch() { return readFileOrEmpty(root + "/last-search.json"); }
};

// Results are numbered across sections, in the order tools, profiles, community, and the numbers
// are saved so that later commands can resolve them.
TEST_F(SearchCommandsTest, NumberedSectionsAndTheSavedList) {
  RunResult r = jev({"search", "scan"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The tools appear in alphabetical order, so the second one written becomes [1]; the rule under
  // each heading repeats one three-byte sequence once per character of the heading: 5, 8 and 18
  // times.
  EXPECT_EQ(
      r.out,
      "Search results for 'scan':\n\n"
      "  TOOLS\n  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n"
      "  [1] masscan              Fast port scanner\n"
      "  [2] nmap                 Network scanner\n\n"
      "  PROFILES\n  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n"
      "  [3] ktx-scan             Scanning course  [KTX407BR2C]\n\n"
      "  COMMUNITY PROFILES\n  " +
          [] {
            std::string rule;
            for (int i = 0; i < 18; ++i) rule += "\xE2\x94\x80";
            return rule;
          }() +
          "\n  [4] alice/scan-dots                Dotfiles for scanning\n\n" + kNext +
          "  jev install 1               " + kDash + " installs masscan\n");
  // Every item carries all five keys, with unused ones as empty strings; the community item has an
  // empty id but gives its URL and its owner/repo name.
  EXPECT_EQ(lastSearch(),
            R"({"query":"scan","items":[{"n":1,"type":"tool","id":"masscan","url":"","name":""},)"
            R"({"n":2,"type":"tool","id":"nmap","url":"","name":""},)"
            R"({"n":3,"type":"profile","id":"ktx-scan","url":"","name":""},)"
            R"({"n":4,"type":"bundle","id":"","url":"https://github.com/alice/scan-dots","name":"alice/scan-dots"}]})");

  // The numbers now stand for those results.
  EXPECT_TRUE(jev({"install", "4"}).out.starts_with("Community profile: https://github.com/alice/scan-dots\n"));
  // Number 1 resolves to a tool, which inspect refuses with exit code 1 and a hint naming that
  // tool's id.
  RunResult inspectTool = jev({"inspect", "1"});
  EXPECT_EQ(inspectTool.code, 1);
  EXPECT_TRUE(
      inspectTool.err.ends_with("Error: [1] is a tool, not a community profile\n       Use 'jev install "
                                "masscan' or 'jev apply masscan' instead\n"))
      << inspectTool.err;
  // Four items were saved, so 5 is out of range and is reported with a prompt to search again.
  EXPECT_TRUE(
      jev({"inspect", "5"}).err.ends_with("Error: no item [5] in last search " + kDash + " run 'jev search' again\n"));

  // A search without results keeps the saved list.
  r = jev({"search", "zzzzzz"});
  EXPECT_EQ(r.out,
            "No results for 'zzzzzz'.\nTip: try a broader term, or run 'jev search --all' to browse everything.\n");
  EXPECT_NE(lastSearch().find("\"query\":\"scan\""), std::string::npos);
}

// Section flags restrict the search, flags given without a query list every item, and a broken or
// absent index degrades to a notice or an empty result.
TEST_F(SearchCommandsTest, FiltersAndListingEverything) {
  // With -p and -t only the tool section appears, because no profile matches the query; numbering
  // starts again at [1].
  RunResult r = jev({"search", "-p", "-t", "nmap"});
  EXPECT_EQ(r.out,
            "Search results for 'nmap':\n\n  TOOLS\n  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n"
            "  [1] nmap                 Network scanner\n\n" +
                kNext + "  jev install 1               " + kDash + " installs nmap\n");
  // -a lists everything without a query: three tools, one profile and two community entries make
  // the last community entry [6], and its star count follows the description.
  r = jev({"search", "-a"});
  EXPECT_TRUE(r.out.starts_with("All items:\n  TOOLS\n")) << r.out;
  EXPECT_NE(r.out.find("  [6] bob/web                        Web things  \xE2\x98\x85"
                       "7\n"),
            std::string::npos)
      << r.out;
  // -p alone lists profiles, and the closing example line switches to apply with the profile's id.
  r = jev({"search", "-p"});
  EXPECT_TRUE(r.out.ends_with(kNext + "  jev apply 1                 " + kDash + " applies ktx-scan\n")) << r.out;

  RunResult usage = jev({"search"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.err,
            "Error: usage: jev search <keyword>\n       jev search --all       (list everything)\n"
            "       jev search -t          (list all tools)\n       jev search -p          (list all "
            "profiles)\n       jev search nmap -t     (search tools only)\n");

  // A snapshot that fails to parse does not fail the search: with -c the community section shows a
  // notice that carries the parse error.
  dir.write("home/.jev/index/snapshot.json", "not json");
  r = jev({"search", "-c", "-t", "jq"});
  EXPECT_NE(r.out.find("  (community index unavailable: load index: parse snapshot: "), std::string::npos) << r.out;
  // Removing the work folders and the snapshot leaves nothing at all to search.
  fs::remove_all(cwd + "/catalog");
  fs::remove_all(cwd + "/profiles");
  fs::create_directory(cwd + "/catalog");  // empty folders hide the starter catalog and profiles
  fs::create_directory(cwd + "/profiles");
  // Removed last; the listing below then writes a fresh index file instead of failing.
  fs::remove(root + "/index/snapshot.json");
  r = jev({"search", "-a"});
  EXPECT_EQ(r.out, "No items found.\n") << "a fresh data root searches cleanly";
  // The recreated index has an empty entry list.
  EXPECT_EQ(readFileOrEmpty(root + "/index/snapshot.json"),
            "{\"last_sync\":\"0001-01-01T00:00:00Z\",\"last_full\":\"0001-01-01T00:00:00Z\",\"entries\":[]}\n");
}

// A local HTTPS server serves the profile tree; the env map points the CA bundle and the host
// variables at it, so inspect fetches the profile and its dotfiles from there.
TEST_F(SearchCommandsTest, InspectACommunityProfile) {
  std::string serve = dir.mkdir("serve");
  HttpServer server(serve, true);
  // The server's URL with the scheme stripped, which is the form the raw-host variable takes.
  std::string host = server.url("").substr(std::string("https://").size());
  // The profile lists one tool twice and one tool absent from the catalog, plus a dotfile with a
  // leading slash; the expected output shows one tool and strips the slash.
  dir.write("serve/site/alice/scan-dots/main/profile.yaml",
            "id: scan-dots\nname: Scanner dotfiles\ndescription: For scanning\nversion: \"1.0\"\n"
            "tools: [nmap, nmap, ghost]\ndotfiles: [bashrc, /tmux.conf]\n");
  // Only bashrc is served, so a later fetch of tmux.conf gets a 404.
  dir.write("serve/site/alice/scan-dots/main/dotfiles/bashrc", "alias s='nmap -sV'\n");
  std::map<std::string, std::optional<std::string>> env = {
      {"JEV_CA_BUNDLE", serve + "/cert.pem"}, {"JEV_GITHUB_RAW_HOST", host}, {"JEV_GITHUB_WEB_HOST", "github.com"}};
  // Run without the env map; it only has to save the numbered list so that 4 refers to the
  // community profile.
  ASSERT_EQ(jev({"search", "scan"}).code, 0);

  RunResult r = jev({"inspect", "4"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Fetching https://github.com/alice/scan-dots ...\n\n"
            "Community profile: alice/scan-dots\n"
            "  Description:  For scanning\n  Version:      1.0\n  Source:       https://github.com/alice/scan-dots\n\n"
            "  Tools (1):\n    nmap                 \xE2\x9C\x93 in catalog\n\n"
            "  Dotfiles (2):\n    bashrc\n    tmux.conf\n\nTip: view a dotfile:  jev inspect 4 <filename>\n"
            "Install:              jev apply https://github.com/alice/scan-dots\n");

  // config inspect takes the URL directly and prints just the one dotfile's content between two
  // marker lines.
  r = jev({"config", "inspect", "https://github.com/alice/scan-dots", "bashrc"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Fetching bashrc from https://github.com/alice/scan-dots ...\n\n"
      "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 bashrc \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n\nalias s='nmap -sV'\n\n");
  // A number plus a file name takes the same path, and the 404 for the missing file surfaces with
  // both the file and the repository in the error.
  r = jev({"inspect", "4", "tmux.conf"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.err.ends_with("Error: could not fetch 'tmux.conf': fetch dotfile \"tmux.conf\" from "
                      "\"https://github.com/alice/scan-dots\": not found (HTTP 404)\n"))
      << r.err;
  // An owner/repo pair is neither a URL nor a search number, so it is rejected.
  EXPECT_TRUE(jev({"inspect", "foo/bar"})
                  .err.ends_with("Error: provide a GitHub URL or a number from 'jev search -c <query>'\n"));
  EXPECT_EQ(jev({"config", "inspect"}).err,
            "Error: usage: jev config inspect <github-url or search-number> [dotfile]\n");
}

// The digest is that of the six-byte file content; verify accepts it in lower case, in upper case,
// or from a hash file whose first line begins with it, ignoring later lines.
TEST_F(SearchCommandsTest, Verify) {
  std::string file = dir.write("work/f.bin", "hello\n");
  const std::string digest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  dir.write("work/f.sha256", digest + "  f.bin\nother lines\n");
  const std::string passed = "SHA-256 verification PASSED\nFile:  f.bin\nHash:  " + digest + "\n";
  for (const std::string& expected : {digest, upper, std::string("f.sha256")}) {
    RunResult r = jev({"verify", "f.bin", expected});
    EXPECT_EQ(r.code, 0) << expected << r.err;
    EXPECT_EQ(r.out, passed) << expected;
  }
  // -k serves as verify's short form; a mismatch exits 1 and reports only on standard output.
  RunResult wrong = jev({"-k", "f.bin", "abc"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.out, "SHA-256 verification FAILED\nFile:      f.bin\nExpected:  abc\nActual:    " + digest + "\n");
  EXPECT_EQ(wrong.err, "") << "no Error: line";

  // A hash file holding only whitespace yields no expected hash, which counts as a failure.
  dir.write("work/empty.sha256", " \n");
  EXPECT_EQ(jev({"verify", "f.bin", "empty.sha256"}).code, 1) << "an empty hash file is a failure";
  // A path that is not a regular file is refused as a hash source.
  RunResult device = jev({"verify", "f.bin", "/dev/zero"});
  EXPECT_EQ(device.code, 1);
  EXPECT_EQ(device.err, "Error: read hash file: /dev/zero is not a regular file\n");
  RunResult missing = jev({"verify", "nope", digest});
  EXPECT_EQ(missing.err, "Error: hash file: open nope: no such file or directory\n");
  EXPECT_FALSE(fs::exists(root + "/metadata")) << "verify makes no engine";
}

// `verify --catalog`: the lines to paste into an http method, the format by
// the name or else by the content, executables of an archive as bin_path.
TEST_F(SearchCommandsTest, VerifyPrintsACatalogEntrysLines) {
  // Keeps the trailing slash, so file names can be appended directly.
  std::string w = dir.sub("work/");
  // The archive holds an executable directly in its folder, a plain file, and a nested executable;
  // the expected entry gives the first as bin_path and offers the nested one only as a commented
  // line.
  writeArchive(w + "rg.tar.gz", {test::dir("rg-1"), file("rg-1/rg", "#!/bin/sh\n", 0755), file("rg-1/README"),
                                 file("rg-1/complete/rg.bash", "x", 0755)});
  // The leading ./ of the entry does not appear in the bin_path expected below.
  writeArchive(w + "x.tar.xz", {file("./bin/x", "x", 0700)});
  // With no extension left, the format has to be found from the file's content.
  fs::rename(w + "x.tar.xz", w + "download");
  // Nothing in this archive is executable, so the entry asks for the path instead of giving one.
  writeArchive(w + "docs.zip", {file("docs/index.html")});
  // An uncompressed executable is reported as raw.
  dir.write("work/tool", "#!/bin/sh\necho tool\n", 0755);
  writeCompressed(w + "tool.gz", "#!/bin/sh\n");
  writeCompressed(w + "blob.gz", "#!/bin/sh\n");
  // Renamed so that gz must again be found from the content.
  fs::rename(w + "blob.gz", w + "blob");
  // Plain text matches no format, so the format line is commented out and lists the accepted
  // names.
  dir.write("work/notes.txt", "not a download\n");
  struct Case {
    std::string file, rest;  // rest: what follows the sha256 and size lines
  } cases[] = {
      {"rg.tar.gz", "format: tar.gz\nbin_path: rg-1/rg\n# bin_path: rg-1/complete/rg.bash\n"},
      {"download", "format: tar.xz\nbin_path: bin/x\n"},
      {"docs.zip",
       "format: zip\n# bin_path: no file in the archive is executable; give the program's path inside it\n"},
      {"tool", "format: raw\n"},
      {"tool.gz", "format: gz\n"},
      {"blob", "format: gz\n"},
      {"notes.txt",
       "# format: not recognised; one of tar.gz, tgz, tar.bz2, tbz2, tar.xz, txz, tar.zst, tzst, zip, gz, xz, zst, "
       "raw\n"},
  };
  // The sha256 and size lines are computed from each file itself, so the table fixes only the
  // format and bin_path lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = jev({"verify", c.file, "--catalog"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string head =
        "sha256: " + *util::sha256File(w + c.file) + "\nsize: " + std::to_string(fs::file_size(w + c.file)) + "\n";
    EXPECT_EQ(r.out, head + c.rest);
  }
  // With --catalog, verify takes exactly one file; an extra hash argument is a usage error.
  EXPECT_EQ(jev({"verify", "tool", "abc", "--catalog"}).err, "Error: usage: verify <file> --catalog\n");
  EXPECT_EQ(jev({"verify", "nope", "--catalog"}).err, "Error: hash file: open nope: no such file or directory\n");
}

}  // namespace
}  // namespace jev::test
