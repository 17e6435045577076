// Commands whose engine work has not been built yet answer with an error
// instead of doing nothing.
#include "cli/actions.h"

namespace jev::cli {

namespace {
Status notAvailable(const Context& ctx) {
  return fail(
      Error("jev " + ctx.command->FullName.substr(ctx.command->FullName.find(' ') + 1) + " is not available yet"));
}
}  // namespace

Status inspectAction(Context& ctx) { return notAvailable(ctx); }

}  // namespace jev::cli
