// jev-tui: the full-screen terminal UI over `jev serve --stdio`.
#include <clocale>
#include <cstdio>

#include "tui/rpc_client.h"
#include "tui/ui.h"
#include "util/process.h"

int main() {
  std::setlocale(LC_ALL, "");
  jev::util::process::ignoreSIGPIPE();
  auto rpc = jev::tui::RpcClient::Start(jev::tui::serviceCommand());
  if (!rpc) {
    std::fprintf(stderr, "jev-tui: %s\n", rpc.error().message().c_str());
    return 1;
  }
  std::string why;
  int status = jev::tui::runUI(**rpc, why);
  rpc->reset();
  // The message the screen showed, now that the terminal is back.
  if (status != 0) std::fprintf(stderr, "%s\n", why.c_str());
  return status;
}
