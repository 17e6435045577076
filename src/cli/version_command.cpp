/*
 * Prints the version as plain text, or with --json as an object that adds the platform and data
 * root, for which an engine must be created first.
 */
#include "cli/actions.h"
#include "cli/app.h"
#include "cli/command_support.h"
#include "cli/json_output.h"

namespace jev::cli {

Status versionAction(Context& ctx) {
  if (!ctx.Bool("json")) {
    printVersion(ctx.app);
    return {};
  }
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  util::json::Json doc = util::json::Json::object();
  doc["version"] = ctx.app.Version;
  doc["platform"] = (*e)->Platform();
  doc["data_root"] = (*e)->GetJEVRoot();
  printJSON(doc);
  return {};
}

}  // namespace jev::cli
