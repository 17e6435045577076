// The screens of the terminal UI over a running service.
#pragma once

#include <string>

#include "tui/rpc_client.h"

namespace jev::tui {

// Draws the UI on the terminal until the user quits (0) or the service
// stops answering (1, with `why` set to the message). The terminal is
// restored before it returns.
int runUI(RpcClient& rpc, std::string& why);

}  // namespace jev::tui
