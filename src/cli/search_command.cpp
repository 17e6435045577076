// `jev search`: the catalog, the local profiles and the community index
// ranked against a keyword, in numbered sections.
#include <fmt/format.h>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "search/index.h"
#include "search/rank.h"
#include "search/tool_index.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

// The tool results are positions into `index`, which the unique_ptr keeps alive with the results.
// A community index failure alone leaves empty() true, so searchAction prints "No results" for it.
struct searchResults {
  std::unique_ptr<search::ToolIndex> index;  // the catalog's texts
  std::vector<size_t> tools;                 // the ranked positions in `index`
  std::vector<profiles::Profile> profiles;
  std::vector<search::Entry> bundles;
  std::optional<Error> indexError;
  bool empty() const { return tools.empty() && profiles.empty() && bundles.empty(); }
};

// A catalog or profile load failure fails the whole search, while a community index failure is
// only recorded in indexError so that the other sections still appear.
Result<searchResults> collect(engine::Api& e, const std::string& keyword, bool tools, bool profiles, bool community) {
  searchResults r;
  if (tools) {
    // Ranking needs no installed flags: the shared catalog, not a copy.
    auto all = e.SharedCatalog();
    if (!all) return fail(errorf("load catalog: {}", all.error()));
    // The index is built over the catalog, and rank returns positions into it rather than copies
    // of the tools.
    r.index = std::make_unique<search::ToolIndex>(**all);
    r.tools = r.index->rank(keyword);
  }
  if (profiles) {
    auto all = e.Profiles();
    if (!all) return fail(errorf("load profiles: {}", all.error()));
    r.profiles = search::RankProfiles(std::move(*all), keyword);
  }
  if (community) {
    auto index = search::LoadIndex(e.GetJEVRoot());
    if (index) {
      r.bundles = search::RankBundles((*index)->Entries(), keyword);
    } else {
      r.indexError = index.error();
    }
  }
  return r;
}

// A section's underline: `width` box-drawing dashes.
std::string rule(int width) {
  // Each dash adds a multi-byte character, so the width counts characters, not bytes; the callers
  // pass each heading's length: TOOLS 5, PROFILES 8, COMMUNITY PROFILES 18.
  std::string line;
  for (int i = 0; i < width; ++i) line += "\xE2\x94\x80";
  return line;
}

// Prints the sections, numbering on across them; the numbered items.
std::vector<lastSearchItem> printSections(const searchResults& r) {
  std::vector<lastSearchItem> items;
  // The number runs on across sections: 2 tools and 1 profile print as [1], [2] and [3]. The same
  // number goes into each item, which is what lets a later command take a number.
  int64_t n = 1;
  if (!r.tools.empty()) {
    fmt::print("  TOOLS\n  {}\n", rule(5));
    for (size_t i : r.tools) {
      const search::ToolIndex::Item& t = (*r.index)[i];
      fmt::print("  [{}] {:<20} {}\n", n, terminalSafe(t.id), terminalSafe(t.description));
      items.push_back({.N = n++, .Type = "tool", .ID = std::string(t.id)});
    }
    fmt::print("\n");
  }
  if (!r.profiles.empty()) {
    fmt::print("  PROFILES\n  {}\n", rule(8));
    for (const profiles::Profile& p : r.profiles) {
      // The course code is appended in brackets only when the profile has one.
      fmt::print("  [{}] {:<20} {}{}\n", n, terminalSafe(p.ID), terminalSafe(p.Description),
                 p.CourseCode.empty() ? "" : "  [" + terminalSafe(p.CourseCode) + "]");
      items.push_back({.N = n++, .Type = "profile", .ID = p.ID});
    }
    fmt::print("\n");
  }
  if (!r.bundles.empty()) {
    fmt::print("  COMMUNITY PROFILES\n  {}\n", rule(18));
    for (const search::Entry& e : r.bundles) {
      std::string name = e.Owner + "/" + e.RepoName;
      fmt::print("  [{}] {:<30} {}{}\n", n, terminalSafe(name), terminalSafe(e.Description),
                 e.Stars > 0 ? fmt::format("  \xE2\x98\x85{}", e.Stars) : "");
      // A community item stores its address and owner/repo name instead of an id.
      items.push_back({.N = n++, .Type = "bundle", .URL = e.RepoURL, .Name = name});
    }
    fmt::print("\n");
  }
  // The index error is printed after whatever sections did print.
  if (r.indexError) fmt::print("  (community index unavailable: {})\n\n", terminalSafe(r.indexError->message()));
  return items;
}

// items.front() needs at least one item; searchAction calls this only after results->empty() was
// false, and every result in a non-empty section adds an item. A community item as the first
// result gets no extra example line.
void printNextSteps(const std::vector<lastSearchItem>& items) {
  fmt::print("Next steps:\n");
  fmt::print("  jev install <id or number>   \xE2\x80\x94 install a tool\n");
  fmt::print("  jev apply <id or number>     \xE2\x80\x94 apply a profile\n");
  const lastSearchItem& first = items.front();
  if (first.Type == "tool")
    fmt::print("  jev install {}               \xE2\x80\x94 installs {}\n", first.N, terminalSafe(first.ID));
  if (first.Type == "profile")
    fmt::print("  jev apply {}                 \xE2\x80\x94 applies {}\n", first.N, terminalSafe(first.ID));
}

// One result as `--json` shows it.
util::json::Json resultJSON(const lastSearchItem& item, std::string_view kind, std::string_view name,
                            std::string_view description, double score) {
  // For a community item the id is its address, the form `inspect` takes.
  util::json::Json j = util::json::Json::object();
  j["number"] = item.N;
  j["kind"] = kind;
  j["id"] = item.Type == "bundle" ? item.URL : item.ID;
  j["name"] = name;
  j["description"] = description;
  j["score"] = score;
  return j;
}

// The results in the order and with the numbers the sections print; the
// numbered items beside them. A community profile's id is its address,
// which `inspect` takes.
std::pair<util::json::Json, std::vector<lastSearchItem>> resultsJSON(const searchResults& r,
                                                                     const std::string& keyword) {
  // The query is built once and reused for every score, since ranking kept only the order, not the
  // scores.
  search::Query q(keyword);
  util::json::Json list = util::json::Json::array();
  std::vector<lastSearchItem> items;
  int64_t n = 1;
  // Tools, then profiles, then community, with the same counter as printSections, so a number
  // means the same item in both outputs.
  for (size_t i : r.tools) {
    const search::ToolIndex::Item& t = (*r.index)[i];
    items.push_back({.N = n++, .Type = "tool", .ID = std::string(t.id)});
    list.push_back(resultJSON(items.back(), "tool", t.name, t.description, r.index->score(i, q)));
  }
  for (const profiles::Profile& p : r.profiles) {
    items.push_back({.N = n++, .Type = "profile", .ID = p.ID});
    list.push_back(resultJSON(items.back(), "profile", p.Name, p.Description, search::ScoreProfile(p, q)));
  }
  for (const search::Entry& e : r.bundles) {
    items.push_back({.N = n++, .Type = "bundle", .URL = e.RepoURL, .Name = e.Owner + "/" + e.RepoName});
    list.push_back(resultJSON(items.back(), "community", items.back().Name, e.Description, search::ScoreBundle(e, q)));
  }
  return {std::move(list), std::move(items)};
}

// Saved like the printed results, so that their numbers work the same.
void printResultsJSON(const engine::Api& e, const searchResults& r, const std::string& keyword) {
  // The index error goes to standard error so that standard output holds only the JSON.
  if (r.indexError) {
    std::fprintf(stderr, "community index unavailable: %s\n", terminalSafe(r.indexError->message()).c_str());
  }
  auto [list, items] = resultsJSON(r, keyword);
  // An empty result does not overwrite the previously saved search.
  if (!items.empty()) saveLastSearch(e.GetJEVRoot(), keyword, items);
  printJSON(list);
}

}  // namespace

Status searchAction(Context& ctx) {
  bool all = ctx.Bool("all"), tools = ctx.Bool("tools"), profiles = ctx.Bool("profiles");
  bool community = ctx.Bool("community");
  bool filtered = tools || profiles || community;
  std::string keyword = ctx.Args().empty() ? "" : ctx.Args()[0];
  // An empty keyword is allowed with --all or a filter flag, listing everything of the chosen
  // kinds; with neither, the usage text is returned as the error.
  if (keyword.empty() && !all && !filtered) {
    return fail(
        Error("usage: jev search <keyword>\n       jev search --all       (list everything)\n"
              "       jev search -t          (list all tools)\n       jev search -p          (list all profiles)\n"
              "       jev search nmap -t     (search tools only)"));
  }
  auto e = newEngine();
  if (!e) return fail(wrapEngineErr(e.error()));
  auto results = collect(**e, keyword, tools || !filtered, profiles || !filtered, community || !filtered);
  if (!results) return fail(results.error());
  // The JSON path prints even an empty list and skips the text messages.
  if (ctx.Bool("json")) {
    printResultsJSON(**e, *results, keyword);
    return {};
  }
  if (results->empty()) {
    if (!keyword.empty()) {
      fmt::print("No results for '{}'.\n", keyword);
      fmt::print("Tip: try a broader term, or run 'jev search --all' to browse everything.\n");
    } else {
      fmt::print("No items found.\n");
    }
    return {};
  }
  if (!keyword.empty()) {
    fmt::print("Search results for '{}':\n\n", keyword);
  } else {
    fmt::print("All items:\n");
  }
  std::vector<lastSearchItem> items = printSections(*results);
  // Saved before the next steps are printed, so the numbers they suggest can already be used.
  saveLastSearch((*e)->GetJEVRoot(), keyword, items);
  printNextSteps(items);
  return {};
}

}  // namespace jev::cli
