// jev-tui: the full-screen terminal UI over `jev serve --stdio`.
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "tui/rpc_client.h"
#include "tui/ui.h"
#include "util/process.h"
#include "util/text.h"

int main() {
  std::setlocale(LC_ALL, "");
  // Without a terminal there is no one to press q: refuse rather than wait.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "jev-tui: standard input and output must be a terminal\n");
    return 1;
  }
  jev::util::process::ignoreSIGPIPE();
  auto rpc = jev::tui::RpcClient::Start(jev::tui::serviceCommand());
  if (!rpc) {
    std::fprintf(stderr, "jev-tui: %s\n", jev::util::terminalSafe(rpc.error().message(), true).c_str());
    return 1;
  }
  std::string why;
  int status = jev::tui::runUI(**rpc, why);
  rpc->reset();
  // The message the screen showed, now that the terminal is back.
  if (status != 0) std::fprintf(stderr, "%s\n", jev::util::terminalSafe(why, true).c_str());
  return status;
}
