// The actions of the commands, one per command.
#pragma once

#include "cli/parser.h"

namespace jev::cli {

// Each action gets the parsed command's Context and returns a Status. A failed Status carries the
// error for the caller.
Status installAction(Context& ctx);
Status removeAction(Context& ctx);
Status updateAction(Context& ctx);
Status listAction(Context& ctx);
Status searchAction(Context& ctx);
Status inspectAction(Context& ctx);
Status verifyAction(Context& ctx);
Status versionAction(Context& ctx);
Status applyAction(Context& ctx);
Status configAction(Context& ctx);
Status configInstallAction(Context& ctx);
Status restoreAction(Context& ctx);
Status serveAction(Context& ctx);
// The shown bubbleAction ignores its Context. It starts a shell in a throw-away data root and
// deletes that root when the shell exits.
Status bubbleAction(Context& ctx);
Status doctorAction(Context& ctx);
Status mirrorAction(Context& ctx);
// A bare `jev catalog` only prints the command's help and succeeds.
Status catalogAction(Context& ctx);
Status catalogAddAction(Context& ctx);
Status catalogUpdateAction(Context& ctx);
Status catalogListAction(Context& ctx);
Status catalogRemoveAction(Context& ctx);
Status completionAction(Context& ctx);
Status completeIDsAction(Context& ctx);

}  // namespace jev::cli
