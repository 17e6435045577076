// The numbered results of the last search: the file's exact bytes, and the
// numbers read back.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/command_support.h"
#include "jev_test.h"
#include "support.h"
#include "util/json.h"

namespace jev::cli {
namespace {

// saveLastSearch writes last-search.json into the given directory, and resolveArg maps an argument
// back to a saved item or returns the argument itself as text.
TEST(LastSearch, SavedCompactlyAndReadBack) {
  test::TempDir t;
  // Fields left out are empty strings, and the file still writes them as "".
  std::vector<lastSearchItem> items = {
      {.N = 1, .Type = "tool", .ID = "nmap"},
      {.N = 2, .Type = "profile", .ID = "ktx"},
      {.N = 3, .Type = "bundle", .URL = "https://github.com/o/r", .Name = "o/r"},
  };
  saveLastSearch(t.path(), "nm<a>p", items);
  std::string path = t.sub("last-search.json");
  EXPECT_EQ(test::readFileOrEmpty(path),
            R"({"query":"nm\u003ca\u003ep","items":[{"n":1,"type":"tool","id":"nmap","url":"","name":""},)"
            R"({"n":2,"type":"profile","id":"ktx","url":"","name":""},)"
            R"({"n":3,"type":"bundle","id":"","url":"https://github.com/o/r","name":"o/r"}]})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file is created with 0644, minus whatever the process umask removes.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~test::currentUmask());

  struct Case {
    std::string arg, text, kind;
  } cases[] = {{"3", "https://github.com/o/r", "bundle"},
               {"+1", "nmap", "tool"},
               {"2", "ktx", "profile"},
               {"binwalk", "binwalk", ""},
               {"1.0", "1.0", ""},
               {"1e3", "1e3", ""},
               {"", "", ""}};
  for (const Case& c : cases) {
    auto r = resolveArg(t.path(), c.arg);
    ASSERT_TRUE(r) << c.arg << ": " << r.error().message();
    EXPECT_EQ(r->Text, c.text) << c.arg;
    EXPECT_EQ(r->Kind, c.kind) << c.arg;
  }
  // Zero, a negative number and one past the last item all give the same "no item" error that
  // quotes the argument.
  for (const char* missing : {"4", "0", "-1"}) {
    auto r = resolveArg(t.path(), missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "no item [" + std::string(missing) + "] in last search \xE2\x80\x94 run 'jev search' again");
  }

  // Saving again overwrites the whole file, so number 1 now names the profile.
  saveLastSearch(t.path(), "", {{.N = 1, .Type = "profile", .ID = "web"}});
  EXPECT_EQ(resolveArg(t.path(), "1")->Text, "web") << "a new search replaces the file";
  // A directory that does not exist leaves no file behind and raises nothing.
  saveLastSearch(t.sub("missing/dir"), "q", items);  // silently nothing
  EXPECT_EQ(test::readFileOrEmpty(t.sub("missing/dir/last-search.json")), "");
}

// The file is written without a JSON tree: the same bytes as the tree's
// marshalling, whatever the texts hold (HTML-special characters, control
// characters, U+2028, invalid UTF-8, quotes and backslashes).
TEST(LastSearch, SavedBytesAreTheTreesBytes) {
  test::TempDir t;
  // Each text tests one escaping case: empty, plain, HTML-special characters, control characters,
  // the two line and paragraph separators, invalid UTF-8, quotes with backslashes, and valid
  // multibyte UTF-8.
  const std::string texts[] = {"",
                               "plain",
                               "<&>",
                               "tab\there\x1f",
                               "line\xE2\x80\xA8sep\xE2\x80\xA9",
                               "bad\xFF\xC3",
                               "\"quoted\\\"",
                               "\xC3\x9C"
                               "ber \xE2\x98\x85"};
  for (const std::string& text : texts) {
    // A negative N and 2^40 check that the writer handles sign and integers wider than 32 bits as
    // the tree does.
    std::vector<lastSearchItem> items = {{.N = -3, .Type = text, .ID = text},
                                         {.N = 1LL << 40, .Type = "bundle", .URL = text, .Name = text}};
    // The reference bytes come from building the same structure as a util::json tree and
    // marshalling it.
    util::json::Json list = util::json::Json::array();
    for (const lastSearchItem& item : items) {
      list.push_back(util::json::Json{
          {"n", item.N}, {"type", item.Type}, {"id", item.ID}, {"url", item.URL}, {"name", item.Name}});
    }
    saveLastSearch(t.path(), text, items);
    EXPECT_EQ(test::readFileOrEmpty(t.sub("last-search.json")),
              util::json::marshal(util::json::Json{{"query", text}, {"items", list}}))
        << text;
  }
  // An empty list is still written, as [].
  saveLastSearch(t.path(), "q", {});
  EXPECT_EQ(test::readFileOrEmpty(t.sub("last-search.json")), R"({"query":"q","items":[]})");
}

TEST(LastSearch, UnreadableOrCorruptedFiles) {
  test::TempDir t;
  // With no file at all, resolving a number gives the "no recent search" error.
  auto r = resolveArg(t.path(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no recent search \xE2\x80\x94 run 'jev search <query>' first");
  // A directory at the file's path cannot be read, and it yields the same message as a missing
  // file.
  t.mkdir("last-search.json");
  EXPECT_EQ(resolveArg(t.path(), "1").error().message(), r.error().message()) << "a directory cannot be read";

  test::TempDir u;
  // In order: empty, truncated, not an object, a query that is not a string, a non-integer n, and
  // an item that is not an object. Each one counts as corrupted.
  for (const char* text : {"", "{", "[1]", R"({"query":1})", R"({"items":[{"n":1.5}]})", R"({"items":[7]})"}) {
    u.write("last-search.json", text);
    auto bad = resolveArg(u.path(), "1");
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message(), "corrupted last-search file \xE2\x80\x94 run 'jev search' again") << text;
  }
  // The null item is skipped and the unknown key is ignored, so number 1 is found in the second
  // element.
  u.write("last-search.json", R"({"items":[null,{"n":1,"type":"tool","id":"x","extra":true}]})");
  EXPECT_EQ(resolveArg(u.path(), "1")->Text, "x") << "unknown keys and null items are passed over";
  // A top-level null is also refused. Only the failure is pinned here, not the message.
  u.write("last-search.json", "null");
  EXPECT_FALSE(resolveArg(u.path(), "1"));
}

// What another program left in the file: nesting far beyond any list of
// ours, a file far larger, or text holding terminal escapes.
TEST(LastSearch, HostileFilesAreRefusedOrDefused) {
  test::TempDir t;
  // The deep nesting sits under an unrelated key, and a valid item follows it. The file is still
  // rejected as corrupted rather than parsed.
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                     R"(,"items":[{"n":1,"type":"tool","id":"x"}]})";
  t.write("last-search.json", deep);
  auto r = resolveArg(t.path(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "corrupted last-search file \xE2\x80\x94 run 'jev search' again");

  // The file is refused by size before any parsing, and the error names its path.
  std::string padded = R"({"items":[{"n":1,"type":"tool","id":"x"}],"pad":")" + std::string(1 << 20, 'p') + "\"}";
  t.write("last-search.json", padded);
  r = resolveArg(t.path(), "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + t.sub("last-search.json") + ": file exceeds the 1 MiB limit");

  // Control characters in a saved id or url come back as literal \x1b and \x07 text, not as raw
  // bytes.
  t.write("last-search.json", R"({"items":[{"n":1,"type":"tool","id":"x\u001b[2Jy"},)"
                              R"({"n":2,"type":"bundle","url":"https://h/a\u0007b"}]})");
  EXPECT_EQ(resolveArg(t.path(), "1")->Text, "x\\x1b[2Jy");
  EXPECT_EQ(resolveArg(t.path(), "2")->Text, "https://h/a\\x07b");
}

// A fixed catalog searched end to end: the printed results and the saved
// list are pinned byte for byte, so that a faster ranking or writer cannot
// change either.
class SearchOutputTest : public test::JevTest {
 protected:
  // Sixteen tools covering mixed case, multibyte UTF-8 names, empty description and category, and
  // YAML escapes. In the jq description, \" in YAML becomes a plain quote. In the wireshark
  // description, \e becomes an escape character, which the output shows as \x1b.
  void SetUp() override {
    struct Tool {
      const char *id, *name, *description, *category, *tags;
    } tools[] = {
        {"nmap", "Nmap", "Network exploration and security auditing", "security", "[scanner, network]"},
        {"masscan", "MASSCAN", "Fast TCP port scanner", "security", "[scanner]"},
        {"zmap", "ZMap", "Internet-wide network scanner", "security", "[network]"},
        {"jq", "jq", "Command-line JSON processor <fast> & \\\"small\\\"", "development", "[json]"},
        {"yq", "yq", "YAML, JSON & XML processor", "development", "[yaml, json]"},
        {"ripgrep", "ripgrep", "Recursively searches directories for a regex", "development", "[search, grep]"},
        {"fzf", "fzf", "A command-line fuzzy finder", "development", "[search, fuzzy]"},
        {"netcat", "Netcat", "Reads and writes data across network connections", "network", "[nc]"},
        {"aerger",
         "\xC3\x84rger \xC3\x9C"
         "berwacher",
         "\xC3\x9C"
         "berwacht Netzwerkverkehr \xE2\x80\x94 schnell",
         "network",
         "[\xC3\xBC"
         "berwachung]"},
        {"wireshark", "Wireshark", "Network protocol analyzer\\e[31m", "network", "[pcap, network]"},
        {"tcpdump", "tcpdump", "Dump traffic on a network", "network", "[pcap]"},
        {"hashcat", "hashcat", "World's fastest password recovery", "security", "[passwords, gpu]"},
        {"john", "John the Ripper", "Password cracker", "security", "[passwords]"},
        {"bat", "bat", "A cat clone with wings", "development", "[cat, pager]"},
        {"net-tools", "net-tools", "Networking utilities", "network", "[]"},
        {"scanner-x", "Scanner X", "", "", "[scan]"},
    };
    for (const Tool& t : tools) {
      dir.write(std::string("work/catalog/") + t.id + ".yaml",
                fmt::format("id: {}\nname: \"{}\"\ndescription: \"{}\"\ncategory: \"{}\"\ntags: {}\nversions:\n"
                            "  - version: \"1\"\n",
                            t.id, t.name, t.description, t.category, t.tags));
    }
  }
  // last-search.json is written to the JEV_HOME set by jevEnv.
  std::string saved() { return test::readFileOrEmpty(dir.sub("home/.jev/last-search.json")); }
};

TEST_F(SearchOutputTest, PrintedResultsAndTheSavedListArePinned) {
  const std::string rule = "  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n";
  const std::string next =
      "Next steps:\n  jev install <id or number>   \xE2\x80\x94 install a tool\n"
      "  jev apply <id or number>     \xE2\x80\x94 apply a profile\n";
  // With -t only the TOOLS section appears. The misspelt query still matches the tools listed
  // below.
  test::RunResult r = jev({"search", "-t", "netwrk"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Ids are padded to a fixed column. The final hint line names item 1 of the results.
  EXPECT_EQ(r.out, "Search results for 'netwrk':\n\n  TOOLS\n" + rule +
                       "  [1] net-tools            Networking utilities\n"
                       "  [2] netcat               Reads and writes data across network connections\n"
                       "  [3] aerger               \xC3\x9C"
                       "berwacht Netzwerkverkehr \xE2\x80\x94 schnell\n"
                       "  [4] nmap                 Network exploration and security auditing\n"
                       "  [5] tcpdump              Dump traffic on a network\n"
                       "  [6] wireshark            Network protocol analyzer\\x1b[31m\n"
                       "  [7] zmap                 Internet-wide network scanner\n\n" +
                       next + "  jev install 1               \xE2\x80\x94 installs net-tools\n");
  // The saved numbers and ids follow the printed order exactly.
  EXPECT_EQ(saved(), R"({"query":"netwrk","items":[{"n":1,"type":"tool","id":"net-tools","url":"","name":""},)"
                     R"({"n":2,"type":"tool","id":"netcat","url":"","name":""},)"
                     R"({"n":3,"type":"tool","id":"aerger","url":"","name":""},)"
                     R"({"n":4,"type":"tool","id":"nmap","url":"","name":""},)"
                     R"({"n":5,"type":"tool","id":"tcpdump","url":"","name":""},)"
                     R"({"n":6,"type":"tool","id":"wireshark","url":"","name":""},)"
                     R"({"n":7,"type":"tool","id":"zmap","url":"","name":""}]})");

  // The query is printed verbatim, but in the saved file its < and > are escaped.
  r = jev({"search", "-t", "<fast>"});
  EXPECT_EQ(r.out, "Search results for '<fast>':\n\n  TOOLS\n" + rule +
                       "  [1] jq                   Command-line JSON processor <fast> & \"small\"\n\n" + next +
                       "  jev install 1               \xE2\x80\x94 installs jq\n");
  EXPECT_EQ(saved(), R"({"query":"\u003cfast\u003e","items":[{"n":1,"type":"tool","id":"jq","url":"","name":""}]})");

  // The order of every other query, through the same file.
  auto savedTools = [](const std::string& quotedQuery, const std::vector<std::string>& ids) {
    // quotedQuery must already be a JSON string literal, and it is pasted in without escaping.
    std::string text = R"({"query":)" + quotedQuery + R"(,"items":[)";
    for (size_t i = 0; i < ids.size(); ++i) {
      text +=
          fmt::format(R"({}{{"n":{},"type":"tool","id":"{}","url":"","name":""}})", i > 0 ? "," : "", i + 1, ids[i]);
    }
    return text + "]}";
  };
  struct Case {
    std::vector<std::string> args;
    std::string saved;
  } cases[] = {
      {{"search", "-t", "network"},
       // the category counts as a tag, a word's prefix as a prefix
       savedTools(R"("network")", {"net-tools", "netcat", "nmap", "tcpdump", "wireshark", "zmap", "aerger"})},
      {{"search", "-t", "PASSWORD"}, savedTools(R"("PASSWORD")", {"hashcat", "john"})},
      {{"search", "-t",
        "\xC3\xBC"
        "berwach"},
       savedTools("\"\xC3\xBC"
                  "berwach\"",
                  {"aerger"})},
      {{"search", "-t", "json"}, savedTools(R"("json")", {"jq", "yq"})},
      {{"search", "-t", "scan"}, savedTools(R"("scan")", {"scanner-x", "masscan", "zmap", "nmap"})},
      {{"search", "-t", "rippr"}, savedTools(R"("rippr")", {"ripgrep"})},
      {{"search", "-t"},
       savedTools(R"("")", {"aerger", "bat", "fzf", "hashcat", "john", "jq", "masscan", "net-tools", "netcat", "nmap",
                            "ripgrep", "scanner-x", "tcpdump", "wireshark", "yq", "zmap"})},
  };
  // For these queries only the saved file is compared, not the printed text.
  for (const Case& c : cases) {
    r = jev(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(saved(), c.saved) << c.args.back();
  }
}

}  // namespace
}  // namespace jev::cli
