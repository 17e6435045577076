// Trigram similarity, scores and the three rankings.
#include <gtest/gtest.h>

#include <random>

#include "search/rank.h"
#include "search/tool_index.h"
#include "util/text.h"
#include "util/trigram.h"

namespace jev::search {
namespace {

TEST(TrigramTest, SetsAndSimilarity) {
  EXPECT_TRUE(util::Trigrams("").empty());
  EXPECT_EQ(util::Trigrams("a").size(), 1u);
  EXPECT_EQ(util::Trigrams("aaaa").size(), 3u) << "$aa, aaa, aa$: a set, not a multiset";
  EXPECT_EQ(util::TrigramSimilarity("", ""), 1);
  EXPECT_EQ(util::TrigramSimilarity("", "x"), 0);
  EXPECT_EQ(util::TrigramSimilarity("NMAP", "nmap"), 1);
  EXPECT_EQ(util::TrigramSimilarity("ÄÖÜ", "äöü"), 1) << "beyond ASCII, lowered the same way";
  EXPECT_DOUBLE_EQ(util::TrigramSimilarity("abc", "abd"), 1.0 / 5.0);  // only $ab shared, of five in all
}

TEST(ScoreTest, Levels) {
  struct Case {
    const char* candidate;
    const char* query;
    double want;
  } cases[] = {
      {"Nmap", "nmap", 1.0},
      {"Nmap", "nm", 0.9},
      {"Nmap", "map", 0.8},
      {"anything", "", 1.0},
      {"", "nmap", 0.0},
      {"wireshark", "wireshrak", 0.5},
      {"binwalk", "binwlak", 0.3},
      {"metasploit", "zzz", 0.0},
      // A word's prefix counts as the text's: after a blank, "-", "_" or "/".
      {"reverse-engineering", "engineering", 0.9},
      {"Port Scanner", "scan", 0.9},
      {"a_b/tool", "tool", 0.9},
      {"reverse-engineering", "engine", 0.9},
      {"xmapx map", "map", 0.9},
      {"\xC3\xA4map", "map", 0.8},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(score(c.candidate, c.query), c.want) << c.candidate << "/" << c.query;
}

catalog::Tool tool(std::string id, std::string name, std::string desc, std::vector<std::string> tags = {}) {
  return {.ID = std::move(id), .Name = std::move(name), .Description = std::move(desc), .Tags = std::move(tags)};
}

std::vector<std::string> ids(const std::vector<catalog::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.ID);
  return out;
}

TEST(RankTest, Tools) {
  std::vector<catalog::Tool> tools = {
      tool("nmap", "Nmap", "Network scanner"),
      tool("zenmap", "Zenmap", "GUI for the network mapper"),
      tool("masscan", "Masscan", "Fast port scanner", {"network"}),
      tool("jq", "jq", "JSON processor"),
      tool("binwalk", "Binwalk", "Firmware analysis", {"forensics"}),
  };
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"nmap", {"nmap", "zenmap"}},     // exact name, then a name containing it
      {"scan", {"masscan", "nmap"}},    // in a name (0.8) before in a description (0.56)
      {"Netwrk", {"masscan", "nmap"}},  // misspelt: a close tag (0.25), a longer description (0.21)
      {"forensic", {"binwalk"}},        // a tag prefix
      {"jq", {"jq"}},
      {"", {"nmap", "zenmap", "masscan", "jq", "binwalk"}},
      {"qqqq", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(RankTools(tools, c.query)), c.want) << c.query;
}

// A category is scored as a tag is: "rev" and "reverse" find the tools filed
// under reverse-engineering, after one whose description holds the word.
TEST(RankTest, ToolsByCategory) {
  std::vector<catalog::Tool> tools = {
      tool("nmap", "Nmap", "Network scanner"),
      tool("foremost", "Foremost", "Carves files for forensics and reverse work"),
      tool("gdb", "GDB", "The GNU debugger"),
      tool("hexyl", "hexyl", "A hex viewer", {"hex"}),
  };
  tools[2].Category = tools[3].Category = "reverse-engineering";
  tools[0].Category = "network";
  EXPECT_EQ(ids(RankTools(tools, "reverse")), (std::vector<std::string>{"foremost", "gdb", "hexyl"}));
  EXPECT_EQ(ids(RankTools(tools, "rev")), (std::vector<std::string>{"foremost", "gdb", "hexyl"}));
  EXPECT_EQ(ids(RankTools(tools, "engineering")), (std::vector<std::string>{"gdb", "hexyl"}));
  ToolIndex index(tools);
  std::vector<std::string> got;
  for (size_t i : index.rank("rev")) got.push_back(std::string(index[i].id));
  EXPECT_EQ(got, (std::vector<std::string>{"foremost", "gdb", "hexyl"}));
  EXPECT_DOUBLE_EQ(index.score(2, Query("reverse")), 0.45) << "a category prefix at the tag weight";
}

TEST(RankTest, ATagAtTheLowestLevelIsKeptAndBelowItDropped) {
  // "abcdefgh" against "abcdxyzw": 3 shared trigrams of 15 (0.2, the 0.3
  // level), so the tag scores 0.5 * 0.3 = 0.15 exactly.
  ASSERT_DOUBLE_EQ(score("abcdefgh", "abcdxyzw"), 0.3);
  std::vector<catalog::Tool> tools = {tool("t1", "Zzz", "Qqq", {"abcdefgh"}), tool("t2", "Zzz", "Qqq", {"abxxxxxx"})};
  EXPECT_EQ(ids(RankTools(tools, "abcdxyzw")), std::vector<std::string>{"t1"});
}

TEST(RankTest, ProfilesByNameDescriptionIdAndCategory) {
  std::vector<profiles::Profile> ps = {
      {.ID = "ktx407", .Name = "Kali", .Description = "Offensive security", .Category = "security"},
      {.ID = "web101", .Name = "Web", .Description = "Web development", .Category = "dev"},
  };
  auto ranked = RankProfiles(ps, "ktx");
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].ID, "ktx407");
  EXPECT_EQ(RankProfiles(ps, "").size(), 2u);
}

TEST(RankTest, StarsOrderEntriesWithinAScoreLevel) {
  std::vector<Entry> entries = {
      {.RepoURL = "a", .Owner = "o", .RepoName = "r1", .Name = "Dotfiles", .Stars = 5},
      {.RepoURL = "b", .Owner = "o", .RepoName = "r2", .Name = "Dotfiles", .Stars = 50},
      {.RepoURL = "c", .Owner = "o", .RepoName = "r3", .Name = "Dotfiles", .Stars = -100},
      {.RepoURL = "d", .Owner = "o", .RepoName = "r4", .Name = "Dot", .Stars = 1000000},
  };
  std::vector<std::string> order;
  for (const Entry& e : RankBundles(entries, "dotfiles")) order.push_back(e.RepoURL);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"})) << "stars never lift an entry over a better score";
  order.clear();
  for (const Entry& e : RankBundles(entries, "")) order.push_back(e.RepoURL);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Generated catalogs and queries: the index ranks exactly as RankTools does
// (the same tools in the same order, ties included), and holds each tool's
// texts unchanged. The words mix case, letters beyond ASCII whose lower case
// differs in length, an invalid byte, and near-misses of one another.
TEST(ToolIndexTest, RanksAsTheRecordsDo) {
  const std::vector<std::string> words = {
      "Nmap",
      "nmap",
      "NETWORK",
      "net",
      "scanner",
      "Scan",
      "sc",
      "json",
      "JSON-tool",
      "\xC3\x84rger",
      "\xC3\xA4rger",
      "STRA\xC3\x9F"
      "E",
      "\xE2\x84\xAA"
      "elvin",
      "kelvin",
      "\xC4\xB0stanbul",
      "istanbul",
      "a",
      "",
      "x\xFFy",
      "wireshark",
      "wireshrak",
      "ripgrep",
      "grep",
      "fuzzy",
      "fzf",
      "port",
      "tcp",
      "udp",
  };
  std::mt19937 rng(20261217);
  auto pick = [&] { return words[rng() % words.size()]; };
  auto phrase = [&](size_t most) {
    std::string s;
    for (size_t n = rng() % (most + 1); n > 0; --n) s += (s.empty() ? "" : " ") + pick();
    return s;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<catalog::Tool> tools(rng() % 30);
    for (size_t i = 0; i < tools.size(); ++i) {
      catalog::Tool& t = tools[i];
      t.ID = "tool-" + std::to_string(i) + (rng() % 3 == 0 ? "-" + util::asciiLower(pick()) : "");
      t.Name = phrase(3);
      t.Description = phrase(8);
      t.Category = pick();
      for (size_t n = rng() % 4; n > 0; --n) t.Tags.push_back(pick());
    }
    ToolIndex index(tools);
    ASSERT_EQ(index.size(), tools.size());
    for (size_t i = 0; i < tools.size(); ++i) {
      EXPECT_EQ(index[i].id, tools[i].ID);
      EXPECT_EQ(index[i].name, tools[i].Name);
      EXPECT_EQ(index[i].description, tools[i].Description);
      EXPECT_EQ(index[i].category, tools[i].Category);
      EXPECT_EQ(std::vector<std::string>(index[i].tags.begin(), index[i].tags.end()), tools[i].Tags);
    }
    for (int k = 0; k < 10; ++k) {
      std::string query = rng() % 2 ? pick() : phrase(2);
      if (rng() % 4 == 0 && query.size() > 2) query.erase(rng() % query.size(), 1);  // a letter missed
      std::vector<std::string> want, got;
      for (const catalog::Tool& t : RankTools(tools, query)) want.push_back(t.ID);
      for (size_t i : index.rank(query)) got.push_back(std::string(index[i].id));
      ASSERT_EQ(got, want) << "query '" << query << "', round " << round;
    }
  }
}

}  // namespace
}  // namespace jev::search
