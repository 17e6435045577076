// jev-tui: the full-screen terminal UI over `jev serve --stdio`.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>

#include "tui/rpc_client.h"
#include "tui/view.h"
#include "util/process.h"
#include "util/text.h"

namespace {

void printError(const std::string& message) {
  std::fprintf(stderr, "jev-tui: %s\n", jev::util::terminalSafe(message, true).c_str());
}

int run() {
  jev::util::process::ignoreSIGPIPE();
  auto rpc = jev::tui::RpcClient::Start(jev::tui::serviceCommand());
  if (!rpc) {
    printError(rpc.error().message());
    return 1;
  }
  auto terminal = jev::tui::Terminal::open();
  if (!terminal) {
    rpc->reset();
    printError(terminal.error().message());
    return 1;
  }
  std::string why;
  int status = jev::tui::runUI(**terminal, **rpc, why);
  terminal->reset();
  rpc->reset();
  // The message the screen showed, now that the terminal is back.
  if (status != 0) std::fprintf(stderr, "%s\n", jev::util::terminalSafe(why, true).c_str());
  return status;
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  // Without a terminal there is no one to press q: refuse rather than wait.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "jev-tui: standard input and output must be a terminal\n");
    return 1;
  }
  // Whatever goes wrong, the shell gets its terminal back before the error.
  try {
    return run();
  } catch (const std::exception& e) {
    jev::tui::restoreTerminal();
    printError(e.what());
  } catch (...) {
    jev::tui::restoreTerminal();
    printError("unexpected error");
  }
  return 1;
}
