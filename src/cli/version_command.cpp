#include "cli/actions.h"
#include "cli/app.h"

namespace jev::cli {

Status versionAction(Context& ctx) {
  printVersion(ctx.app);
  return {};
}

}  // namespace jev::cli
