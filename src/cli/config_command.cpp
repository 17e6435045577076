#include "cli/actions.h"

namespace jev::cli {

// `jev config` without a subcommand shows what it can do.
Status configAction(Context& ctx) {
  ctx.app.showCommandHelp(*ctx.command);
  return {};
}

}  // namespace jev::cli
