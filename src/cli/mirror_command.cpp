// `jev mirror`: the http downloads of some tools (every tool when none is
// named) written below a folder as <host>/<path>, for any static web server
// to serve to a classroom or a lab without internet.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "cli/actions.h"
#include "cli/command_support.h"
#include "installer/mirror.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::terminalSafe;

// The tools `names` stand for (tool ids, profile ids or course codes), each
// once, in the order named; every tool without names.
Result<std::vector<const catalog::Tool*>> namedTools(engine::ProfilesApi& e, const std::vector<catalog::Tool>& catalog,
                                                     const std::vector<std::string>& names) {
  std::vector<const catalog::Tool*> out;
  if (names.empty()) {
    for (const catalog::Tool& t : catalog) out.push_back(&t);
    return out;
  }
  auto add = [&](const std::string& id) {
    auto it = std::find_if(catalog.begin(), catalog.end(), [&](const catalog::Tool& t) { return t.ID == id; });
    if (it == catalog.end()) return false;
    if (std::find(out.begin(), out.end(), &*it) == out.end()) out.push_back(&*it);
    return true;
  };
  std::optional<std::vector<profiles::Profile>> known;
  for (const std::string& name : names) {
    if (add(name)) continue;
    if (!known) {
      auto loaded = e.Profiles();
      if (!loaded) return fail(errorf("failed to load profiles: {}", loaded.error()));
      known = std::move(*loaded);
    }
    auto it = std::find_if(known->begin(), known->end(), [&](const profiles::Profile& p) { return p.ID == name; });
    const profiles::Profile* p = it != known->end() ? &*it : profiles::FindByCourseCode(*known, name);
    if (p == nullptr) return fail(errorf("no tool or profile {}", util::goQuote(name)));
    // A tool the catalog lacks has nothing to mirror; `jev apply` reports it.
    for (const std::string& id : p->AllToolIDs()) add(id);
  }
  return out;
}

void printEvent(const installer::MirrorEvent& ev) {
  std::string path = terminalSafe(ev.Path);
  if (ev.Kind == "ok") {
    fmt::print("  OK    {} ({})\n", path, util::formatBytes(static_cast<int64_t>(ev.Bytes)));
  } else if (ev.Kind == "skip") {
    fmt::print("  SKIP  {} (already there)\n", path);
  } else {
    fmt::print("  FAIL  {}: {}\n", path, terminalSafe(ev.Err ? ev.Err->message() : ""));
  }
  std::fflush(stdout);
}

}  // namespace

Status mirrorAction(Context& ctx) {
  if (ctx.Args().empty()) return fail(Error("usage: mirror <dir> [tool|profile]..."));
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  engine::Api& api = **e;
  if (api.OfflineMode()) return fail(Error("offline mode: jev mirror downloads from the network"));
  auto catalog = api.SharedCatalog();
  if (!catalog) return fail(wrapEngineErr(catalog.error()));
  std::vector<std::string> names(ctx.Args().begin() + 1, ctx.Args().end());
  auto tools = namedTools(api, **catalog, names);
  if (!tools) return fail(tools.error());
  std::string dir = util::path::Abs(ctx.Args()[0]);
  if (auto st = util::mkdirAll(dir, 0755); !st) return fail(errorf("mirror: create {}: {}", dir, st.error()));
  std::vector<installer::MirrorArtifact> artifacts = installer::mirrorArtifacts(*tools);
  util::http::Client client(std::chrono::duration_cast<std::chrono::milliseconds>(api.Effective().Timeout));
  fmt::print("Mirroring {} file(s) into {}\n\n", artifacts.size(), terminalSafe(dir));
  std::fflush(stdout);
  installer::MirrorSummary sum = installer::writeMirror(dir, artifacts, client, printEvent);
  fmt::print("\nMirror {}: {} files ({}), {} skipped, {} failed\n", terminalSafe(dir), sum.Files,
             util::formatBytes(static_cast<int64_t>(sum.Bytes)), sum.Skipped, sum.Failed);
  if (sum.Failed == 0) return {};
  return fail(errorf("mirror: {} of {} file(s) failed, listed above", sum.Failed, artifacts.size()));
}

}  // namespace jev::cli
