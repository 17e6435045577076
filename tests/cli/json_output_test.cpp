// --json: one document on standard output, holding the records the
// service sends, and nothing else there.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "jev_test.h"

namespace jev::test {
namespace {

using nlohmann::json;

// Fixture whose catalog holds three tools and one profile under work/catalog and work/profiles,
// plus one community entry in the index snapshot under the data root. Every jev call reads them
// through the environment that JevTest supplies.
class JsonOutputTest : public JevTest {
 protected:
  // Matches the JEV_HOME that jevEnv sets, so the data_root and jev_root fields of the documents
  // can be compared exactly.
  std::string root = dir.sub("home/.jev");
  void SetUp() override {
    // Each tuple becomes a minimal catalog file with one quoted version. nmap's catalog version is
    // 2 while installRecords records 1, and the update and list --all checks depend on that
    // difference.
    for (auto [id, version, category, description] : {std::tuple{"nmap", "2", "security", "Network scanner"},
                                                      {"masscan", "1", "security", "Fast port scanner"},
                                                      {"jq", "1", "development", "JSON processor"}}) {
      dir.write("work/catalog/" + std::string(id) + ".yaml",
                std::string("id: ") + id + "\nname: " + id + " tool\ndescription: " + description +
                    "\ncategory: " + category + "\nversions:\n  - version: \"" + version + "\"\n");
    }
    // The profile's id differs from its file name, and the tests find it by id.
    dir.write("work/profiles/scan.yaml",
              "id: scan-course\nname: Scanning\ndescription: Scanning course\ntools: [nmap, masscan]\n");
    // The community entry's repo_url is what search reports as its id.
    dir.write("home/.jev/index/snapshot.json",
              R"({"entries":[{"repo_url":"https://github.com/alice/scan-dots","owner":"alice","repo_name":"scan-dots",)"
              R"("name":"Scanner dotfiles","description":"Dotfiles for scanning","stars":0}]})");
  }
  // nmap 1 recorded as installed (the catalog holds 2), and jq 1.
  void installRecords() {
    std::string records;
    for (auto [id, version] : {std::pair{"nmap", "1"}, {"jq", "1"}}) {
      // A real directory is made for each record, so install_dir names a path that exists.
      std::string tools = dir.mkdir("home/.jev/tools/" + std::string(id) + "/" + version);
      // A comma goes only between records, keeping the array valid JSON.
      if (!records.empty()) records += ",";
      records += std::string(R"({"tool_id":")") + id + R"(","tool_name":")" + id + R"(","version":")" + version +
                 R"(","platform":"linux-amd64","install_dir":")" + tools +
                 R"(","installed_at":"2026-01-02T03:04:05Z","method":"github_release"})";
    }
    dir.write("home/.jev/metadata/installed.json", R"({"installed":[)" + records + "]}");
  }
  // The whole of standard output as one JSON document.
  json document(const std::vector<std::string>& args) {
    RunResult r = jev(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // With exceptions off, a parse failure or trailing text after the value yields a discarded
    // value instead of a throw. The expectation below then reports the raw output.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }
  // at() throws if an item lacks the key, so a missing field fails the test loudly rather than
  // adding an empty id.
  std::vector<std::string> idsOf(const json& list, const char* key = "id") {
    std::vector<std::string> ids;
    for (const json& item : list) ids.push_back(item.at(key));
    return ids;
  }
};

TEST_F(JsonOutputTest, EveryCommandsDocument) {
  installRecords();
  struct Case {
    std::vector<std::string> args;
    std::function<void(const json&)> check;
  };
  const std::vector<Case> cases = {
      {{"version", "--json"},
       [&](const json& d) {
         // platform is copied from the document itself, so only version and data_root are pinned
         // exactly. The next line checks that platform is not empty.
         EXPECT_EQ(d, json({{"version", "v0.51"}, {"platform", d.at("platform")}, {"data_root", root}}));
         EXPECT_FALSE(d.at("platform").get<std::string>().empty());
       }},
      {{"list", "--json"},
       [&](const json& d) {
         // Exactly the state file's records.
         EXPECT_EQ(d, json::parse(readFileOrEmpty(root + "/metadata/installed.json")).at("installed"));
       }},
      {{"list", "--all", "--json"},
       [&](const json& d) {
         // Sorted by id, so index 0 is jq and index 2 is nmap.
         ASSERT_EQ(idsOf(d), (std::vector<std::string>{"jq", "masscan", "nmap"}));
         EXPECT_EQ(d[0].at("versions")[0].at("installed"), true);   // jq 1
         // nmap's only catalog version is 2, so it is not installed even though nmap 1 is
         // recorded.
         EXPECT_EQ(d[2].at("versions")[0].at("installed"), false);  // nmap 2 (1 is installed)
         EXPECT_EQ(d[2].at("category"), "security");
       }},
      {{"list", "--all", "--json", "--category", "development"},
       [&](const json& d) { EXPECT_EQ(idsOf(d), std::vector<std::string>{"jq"}); }},
      {{"update", "--json"},
       [&](const json& d) {
         // The rows follow the order of the installed records (nmap, then jq), not id order.
         EXPECT_EQ(d, json::parse(R"([
           {"tool_id":"nmap","installed_ver":"1","available_ver":"2","update_required":true,"not_in_catalog":false},
           {"tool_id":"jq","installed_ver":"1","available_ver":"1","update_required":false,"not_in_catalog":false}])"));
       }},
      {{"apply", "--json"},
       [&](const json& d) {
         ASSERT_TRUE(d.is_array());
         auto ids = idsOf(d);
         // Other profiles may be listed too. Only the presence of scan-course is required, and its
         // position in ids indexes back into d.
         auto found = std::find(ids.begin(), ids.end(), "scan-course");
         ASSERT_NE(found, ids.end());
         EXPECT_EQ(d[found - ids.begin()].at("description"), "Scanning course");
       }},
      {{"doctor", "--json"},
       [&](const json& d) {
         EXPECT_EQ(d.at("jev_root"), root);
         EXPECT_TRUE(d.at("in_path").is_boolean());
         ASSERT_FALSE(d.at("checks").empty());
         // Every check object carries exactly four keys.
         for (const json& c : d.at("checks")) EXPECT_EQ(c.size(), 4u) << c;
       }},
  };
  for (const Case& c : cases) {
    // Labels any failure inside check with the arguments that produced it.
    SCOPED_TRACE(testing::PrintToString(c.args));
    c.check(document(c.args));
  }
}

// Results in printed order, numbered as the saved list numbers them.
TEST_F(JsonOutputTest, SearchResultsKeepTheirNumbers) {
  json d = document({"search", "--json", "scan"});
  // The two tools rank first, then the profile, then the community entry.
  ASSERT_EQ(d.size(), 4u) << d;
  EXPECT_EQ(d[0], json({{"number", 1},
                        {"kind", "tool"},
                        {"id", "masscan"},
                        {"name", "masscan tool"},
                        {"description", "Fast port scanner"},
                        {"score", d[0].at("score")}}));
  std::vector<std::string> kinds, ids;
  for (const json& item : d) kinds.push_back(item.at("kind")), ids.push_back(item.at("id"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"tool", "tool", "profile", "community"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"masscan", "nmap", "scan-course", "https://github.com/alice/scan-dots"}));
  for (const json& item : d) {
    // Every reported score lies above 0.15 and at most 1.0.
    EXPECT_GT(item.at("score").get<double>(), 0.15) << item;
    EXPECT_LE(item.at("score").get<double>(), 1.0) << item;
  }
  EXPECT_GT(d[0].at("score").get<double>(), d[1].at("score").get<double>());  // ranked by it

  json saved = json::parse(readFileOrEmpty(root + "/last-search.json"));
  ASSERT_EQ(saved.at("items").size(), d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    const json& item = saved["items"][i];
    EXPECT_EQ(item.at("n"), d[i].at("number"));
    // Bundle items are saved with their url, and the JSON output uses that url as the id.
    EXPECT_EQ(d[i].at("id"), item.at("type") == "bundle" ? item.at("url") : item.at("id"));
  }
  // And a number names that result to the next command.
  EXPECT_TRUE(jev({"inspect", "1"}).err.find("[1] is a tool") != std::string::npos);
}

// Nothing found is an empty array; a failure leaves standard output empty.
TEST_F(JsonOutputTest, EmptyResultsAndErrors) {
  // No installed.json exists yet, so list and update have nothing to report, and the query matches
  // nothing.
  for (auto args : {std::vector<std::string>{"list", "--json"}, {"update", "--json"}, {"search", "--json", "zzzzzz"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = jev(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
  }
  // From here the state file cannot be parsed. Each command must then exit 1, print nothing on
  // standard output, and report on standard error.
  dir.write("home/.jev/metadata/installed.json", "{not json");
  for (auto args : {std::vector<std::string>{"list", "--json"}, {"update", "--json"}, {"search", "--json"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = jev(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace jev::test
