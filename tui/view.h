// The screens of the terminal UI: the terminal itself, the drawing of what
// the controller holds, and the loop that joins them to the service.
#pragma once

#include <memory>
#include <string>

#include "tui/controller.h"
#include "tui/rpc_client.h"

struct screen;  // curses' SCREEN, kept out of this header

namespace jev::tui {

// The terminal set up for the UI (raw keys, no echo, colours unless
// NO_COLOR), and given back whichever way the UI leaves.
class Terminal {
 public:
  // Sets up the terminal that standard input and output are on. Fails with
  // "unknown terminal type "<TERM>"; set TERM, e.g. TERM=xterm-256color"
  // when curses does not know TERM.
  static Result<std::unique_ptr<Terminal>> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool colors() const { return colors_; }

 private:
  explicit Terminal(::screen* s) : screen_(s) {}
  ::screen* screen_;
  bool colors_ = false;
};

// Gives the terminal back to the shell if a screen still holds it: for
// leaving on an error.
void restoreTerminal();

// Draws the UI until the user quits (0) or the service stops answering (1,
// with `why` set to the message).
int runUI(Terminal& terminal, RpcClient& rpc, std::string& why);

}  // namespace jev::tui
