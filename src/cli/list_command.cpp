// `jev list`: the installed tools, or with --all the catalog.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/actions.h"
#include "cli/catalog_command.h"
#include "cli/command_support.h"
#include "cli/json_output.h"
#include "engine/health.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

// " [cs101]" for a tool from a catalog source, " [cs101, unsigned]" when the
// source is an unsigned archive; "" for the built-in and the user's tools.
std::string sourceMark(const catalog::Tool& tool, const std::map<std::string, bool>& unsignedSource) {
  if (tool.Source.empty()) return "";
  auto it = unsignedSource.find(tool.Source);
  bool insecure = it != unsignedSource.end() && it->second;
  return fmt::format(" [{}{}]", terminalSafe(tool.Source), insecure ? ", unsigned" : "");
}

Status listCatalog(engine::Api& e, const std::string& category) {
  auto tools = e.Catalog();
  if (!tools) return fail(errorf("failed to load catalog: {}", tools.error()));
  if (tools->empty()) {
    fmt::print("Jev is still empty - building around.\n");
    // Says where to put files: the user may have expected another folder.
    std::vector<std::string> places = e.CatalogPlaces();
    if (!places.empty()) fmt::print("Looked in: {}\n", terminalSafe(fmt::format("{}", fmt::join(places, " and "))));
    return {};
  }
  fmt::print("Available tools in catalog:\n\n");
  std::map<std::string, bool> unsignedSource = unsignedSources(e.GetJEVRoot());
  for (const catalog::Tool& tool : *tools) {
    if (!category.empty() && tool.Category != category) continue;
    for (const catalog::ToolVersion& v : tool.Versions) {
      fmt::print("  {}{:<12} v{:<8} - {}{}{}\n", v.Installed ? "\xE2\x9C\x93 " : "  ", terminalSafe(tool.ID),
                 terminalSafe(v.Version), terminalSafe(tool.Description), v.IsLatest ? " [latest]" : "",
                 sourceMark(tool, unsignedSource));
    }
  }
  fmt::print("\nUse 'jev install <tool>' to install\n");
  return {};
}

// " (apt 2.1.0)" when the package manager installed another version than
// the catalog's.
std::string systemVersionNote(const metadata::InstalledTool& r) {
  if (r.SystemVersion.empty() || r.SystemVersion == r.Version) return "";
  return fmt::format(" ({} {})", terminalSafe(r.Method), terminalSafe(r.SystemVersion));
}

Status listInstalled(engine::ToolsApi& e) {
  auto records = e.InstalledRecords();
  if (!records) return fail(errorf("failed to load installed records: {}", records.error()));
  if (records->empty()) {
    fmt::print("No tools installed.\nUse 'jev list --all' to see available tools.\n");
    return {};
  }
  fmt::print("Installed tools:\n\n");
  for (const metadata::InstalledTool& r : *records) {
    // A record whose directory is gone is listed, but not as installed.
    if (engine::installDirMissing(r)) {
      fmt::print("  \xE2\x9C\x97 {:<12} v{} (missing)\n", terminalSafe(r.ToolID), terminalSafe(r.Version));
    } else {
      fmt::print("  \xE2\x9C\x93 {:<12} v{}{}\n", terminalSafe(r.ToolID), terminalSafe(r.Version),
                 systemVersionNote(r));
    }
  }
  fmt::print("\nTotal: {} packages\n", records->size());
  return {};
}

// The catalog's tools as the service sends them, versions' installed flags
// included.
Status listCatalogJSON(engine::ToolsApi& e, const std::string& category) {
  auto tools = e.Catalog();
  if (!tools) return fail(errorf("failed to load catalog: {}", tools.error()));
  std::erase_if(*tools, [&](const catalog::Tool& t) { return !category.empty() && t.Category != category; });
  util::json::Json out = util::json::arrayOf(*tools);
  // A tool's source is said only when it has one, so the built-in and the
  // user's tools read as they always have.
  for (size_t i = 0; i < tools->size(); ++i) {
    if (!(*tools)[i].Source.empty()) out[i]["source"] = (*tools)[i].Source;
  }
  printJSON(out);
  return {};
}

// The records as installed.json holds them.
Status listInstalledJSON(engine::ToolsApi& e) {
  auto records = e.InstalledRecords();
  if (!records) return fail(errorf("failed to load installed records: {}", records.error()));
  printJSON(util::json::arrayOf(*records));
  return {};
}

}  // namespace

Status listAction(Context& ctx) {
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  bool all = ctx.Bool("all");
  if (ctx.Bool("json")) return all ? listCatalogJSON(**e, ctx.String("category")) : listInstalledJSON(**e);
  if (all) return listCatalog(**e, ctx.String("category"));
  return listInstalled(**e);
}

}  // namespace jev::cli
