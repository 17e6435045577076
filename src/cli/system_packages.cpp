#include "cli/system_packages.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "util/shell_quote.h"
#include "util/text.h"

namespace jev::cli {

namespace {

// The package the catalog names for the record's version and method, else
// the tool id (a tool no longer in the catalog was installed under it).
std::string packageOf(const std::vector<catalog::Tool>& tools, const metadata::InstalledTool& r) {
  auto tool = std::find_if(tools.begin(), tools.end(), [&](const catalog::Tool& t) { return t.ID == r.ToolID; });
  if (tool == tools.end()) return r.ToolID;
  for (const catalog::ToolVersion& v : tool->Versions) {
    if (v.Version != r.Version) continue;
    for (const catalog::InstallMethod& m : v.InstallMethods) {
      if (m.Type == r.Method && !m.Package.empty()) return m.Package;
    }
  }
  return r.ToolID;
}

}  // namespace

std::vector<std::string> systemPackageNotes(engine::ToolsApi& e, const std::vector<metadata::InstalledTool>& removed) {
  std::vector<catalog::Tool> tools;
  if (auto loaded = e.Catalog()) tools = std::move(*loaded);  // without it, the tool id names the package
  std::vector<std::string> notes;
  std::set<std::string> seen;
  for (const metadata::InstalledTool& r : removed) {
    if ((r.Method != "apt" && r.Method != "brew") || !seen.insert(r.ToolID).second) continue;
    std::string pkg = packageOf(tools, r);
    std::string command = (r.Method == "apt" ? "sudo apt-get remove " : "brew uninstall ") + util::shWord(pkg);
    notes.push_back(fmt::format("{}: the {} package {} stays installed; remove it with: {}",
                                util::terminalSafe(r.ToolID), r.Method, util::terminalSafe(pkg),
                                util::terminalSafe(command)));
  }
  return notes;
}

}  // namespace jev::cli
