// The completion scripts, run in the shells they are written for.
#include <gtest/gtest.h>

#include <filesystem>

#include "jev_test.h"

namespace jev::test {
namespace {

class CompletionTest : public JevTest {
 protected:
  void SetUp() override {
    // Each entry has an id equal to its name and one version "1". The ids are chosen so that "n"
    // matches two of them (ncat, nmap) and "j" matches only jq.
    for (const char* id : {"nmap", "ncat", "jq"}) {
      dir.write("work/catalog/" + std::string(id) + ".yaml",
                std::string("id: ") + id + "\nname: " + id + "\ndescription: d\nversions:\n  - version: \"1\"\n");
    }
    // The file is named scan.yaml but the id inside is scan-course, so a completion of "apply
    // scan" to scan-course shows that the offered id comes from the file's content.
    dir.write("work/profiles/scan.yaml", "id: scan-course\nname: Scanning\ndescription: d\ntools: [nmap]\n");
    // The installed record below points at this directory, so jq is the only installed tool and
    // the only id that remove and update may offer.
    std::string tools = dir.mkdir("home/.jev/tools/jq/1");
    dir.write("home/.jev/metadata/installed.json",
              R"({"installed":[{"tool_id":"jq","tool_name":"jq","version":"1","platform":"linux-amd64",)"
              R"("install_dir":")" +
                  tools + R"(","installed_at":"2026-01-02T03:04:05Z"}]})");
    // The directory of the copied binary is put on PATH by inShell, so the completion script's own
    // calls to jev reach the binary under test.
    bin = std::filesystem::path(jevCopy()).parent_path().string();
  }
  // Runs `script` in `shell` with the jev under test first on PATH.
  RunResult inShell(const std::string& shell, const std::vector<std::string>& args) {
    // Only /usr/bin and /bin follow the test's bin, so no other jev on the machine can answer the
    // script. The empty string is passed as stdin.
    return run(shell, args, jevEnv({{"PATH", bin + ":/usr/bin:/bin"}}), "", cwd);
  }
  // Asks jev for the script of `shell` and checks the status without stopping the test. It then
  // saves the output as completion.<shell> and returns that path, which callers pass to `source`
  // or to a syntax check.
  std::string script(const std::string& shell) {
    RunResult r = jev({"completion", shell});
    EXPECT_EQ(r.code, 0) << r.err;
    return dir.write("completion." + shell, r.out);
  }
  std::string bin;
};

// Each case is a partial command line. The expected text is COMPREPLY joined by single spaces, so
// order matters: "jev in" must give install before inspect.
TEST_F(CompletionTest, BashOffersCommandsOptionsAndIds) {
  struct Case {
    std::string line;  // the words; the last is the one completed
    std::string want;
  };
  // The cases cover command names, catalog ids, several names, the -i alias, installed ids only,
  // profile ids, options, an option value, a nested command and shell names. "--category ''"
  // expects nothing because a category is not an id.
  const std::vector<Case> cases = {
      {"jev in", "install inspect"},
      {"jev install n", "ncat nmap"},
      {"jev install nmap n", "ncat nmap"},  // several names
      {"jev -i j", "jq"},                   // the command's alias
      {"jev remove ''", "jq"},              // installed ones only
      {"jev update ''", "jq"},
      {"jev apply scan", "scan-course"},
      {"jev list --", "--all --category --json --help"},
      {"jev list --category ''", ""},  // a value, not an id
      {"jev config i", "install inspect"},
      {"jev completion ''", "bash fish zsh"},
  };
  // The program runs every case in one bash process. For each argument, eval rebuilds COMP_WORDS
  // so that a quoted '' becomes an empty last word, and COMP_CWORD is set to that last index. It
  // then calls _jev and prints COMPREPLY on one line. For example, "jev install n" gives three
  // words and COMP_CWORD 2.
  std::string program = "source " + script("bash") +
                        "\nfor line in \"$@\"; do eval \"COMP_WORDS=($line)\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
                        " COMPREPLY=(); _jev; echo \"${COMPREPLY[*]}\"; done";
  // With bash -c, the word after the program becomes $0. The case lines therefore become $1
  // onward, and "$@" walks exactly the cases in order.
  std::vector<std::string> args = {"--norc", "-c", program, "bash"};
  for (const Case& c : cases) args.push_back(c.line);
  RunResult r = inShell("/bin/bash", args);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string want;
  // The output has one line per case, in case order. A case expecting nothing still yields an
  // empty line, because echo prints the newline.
  for (const Case& c : cases) want += c.want + "\n";
  EXPECT_EQ(r.out, want);
  // Completion must stay silent on stderr, or the messages would appear in the user's prompt.
  EXPECT_EQ(r.err, "");
}

// Bash inserts a candidate as it stands: each is quoted, so an id from a
// file is one word on the command line and never runs.
TEST_F(CompletionTest, BashQuotesEveryCandidate) {
  // The installed record is replaced by one whose id holds a backquoted command and a $(...)
  // substitution, each of which would create a file if the shell ran it.
  std::string tools = dir.mkdir("home/.jev/tools/zz/1");
  dir.write("home/.jev/metadata/installed.json",
            R"j({"installed":[{"tool_id":"zz`touch x` $(touch y)","tool_name":"z","version":"1",)j"
            R"("platform":"linux-amd64","install_dir":")" +
                tools + R"(","installed_at":"2026-01-02T03:04:05Z"}]})");
  // The program prints every candidate as the function left it. It then evals "set -- candidate",
  // as the shell does when it inserts a completion. $# must be 1 and $1 must be the raw id, which
  // shows it is a single word that was not evaluated.
  std::string program = "source " + script("bash") +
                        "\nCOMP_WORDS=(jev remove zz); COMP_CWORD=2; _jev; printf '%s\\n' \"${COMPREPLY[@]}\";"
                        " eval \"set -- ${COMPREPLY[0]}\"; printf '%s|%s\\n' \"$#\" \"$1\"";
  RunResult r = inShell("/bin/bash", {"--norc", "-c", program});
  ASSERT_EQ(r.code, 0) << r.err;
  // In the first line every space, backquote, dollar sign and parenthesis carries a backslash. The
  // second line shows one word whose value is the id exactly as stored.
  EXPECT_EQ(r.out, "zz\\`touch\\ x\\`\\ \\$\\(touch\\ y\\)\n1|zz`touch x` $(touch y)\n");
  // Neither x nor y exists in the working directory, so neither completion nor the eval ran the
  // embedded commands.
  EXPECT_FALSE(std::filesystem::exists(cwd + "/x"));
  EXPECT_FALSE(std::filesystem::exists(cwd + "/y"));
}

// A profile id that is no plain word stops the profile load: it is never
// offered.
TEST_F(CompletionTest, HostileProfileIdsAreRefused) {
  // The id is quoted YAML, so the parser accepts it as a string. The check on plain words is then
  // the only thing that can reject it.
  dir.write("work/profiles/evil.yaml", "id: \"zz`touch x`\"\nname: E\n");
  // __complete is the helper the scripts call for ids. An error status with empty stdout means no
  // partial list is offered, not even the other, valid profile.
  RunResult ids = jev({"__complete", "profiles"});
  EXPECT_EQ(ids.code, 1);
  EXPECT_EQ(ids.out, "");
  // The message quotes the rejected id and the pattern that every profile id must match.
  EXPECT_NE(ids.err.find("profile id \"zz`touch x`\": must match ^[a-z0-9][a-z0-9-]*$"), std::string::npos) << ids.err;
}

TEST_F(CompletionTest, FishScriptParsesAndCompletes) {
  // The test is skipped, not failed, on machines without fish, since fish is not a build
  // requirement.
  if (!std::filesystem::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  std::string path = script("fish");
  // fish -n parses the script without running it, which catches syntax errors that the completion
  // test below might not reach.
  RunResult check = inShell("/usr/bin/fish", {"--no-config", "-n", path});
  EXPECT_EQ(check.code, 0) << check.err;
  // complete -C prints the candidates fish would offer for each line, and "==" separates the three
  // results. The last line ends in a space, so an empty word after remove is completed.
  RunResult r = inShell("/usr/bin/fish", {"--no-config", "-c",
                                          "source " + path +
                                              "; complete -C 'jev in'; echo ==; complete -C 'jev install n';"
                                              " echo ==; complete -C 'jev remove '"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Command candidates carry a tab and their help text, while tool ids are printed alone. Remove
  // again offers only the installed jq.
  EXPECT_EQ(r.out,
            "inspect\tInspect a community profile before installing\ninstall\tInstall a tool\n"
            "==\nncat\nnmap\n==\njq\n");
}

TEST_F(CompletionTest, ZshScriptAndErrors) {
  // The script must start with #compdef so that zsh's completion system can load it from fpath,
  // and it must also register _jev itself for users who source it.
  RunResult zsh = jev({"completion", "zsh"});
  EXPECT_EQ(zsh.code, 0);
  EXPECT_TRUE(zsh.out.starts_with("#compdef jev\n"));
  EXPECT_NE(zsh.out.find("compdef _jev jev"), std::string::npos);
  // Only a syntax check is made, and only when zsh is installed. The completion itself is not run
  // under zsh.
  if (std::filesystem::exists("/usr/bin/zsh")) {
    EXPECT_EQ(inShell("/usr/bin/zsh", {"-n", script("zsh")}).code, 0);
  }

  // The three calls are an unsupported shell, a missing shell name and an unknown __complete kind.
  // Each must fail with status 1 and print nothing on stdout, so a sourced script never receives
  // an error text.
  for (auto args : {std::vector<std::string>{"completion", "tcsh"}, {"completion"}, {"__complete", "colours"}}) {
    RunResult r = jev(args);
    EXPECT_EQ(r.code, 1) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  }
  // The helper prints ids alone: no log line, on either stream.
  RunResult ids = jev({"__complete", "tools"});
  EXPECT_EQ(ids.code, 0);
  // The three catalog ids come out one per line in sorted order, even though the fixture wrote
  // them as nmap, ncat, jq.
  EXPECT_EQ(ids.out, "jq\nncat\nnmap\n");
  EXPECT_EQ(ids.err, "");
}

}  // namespace
}  // namespace jev::test
