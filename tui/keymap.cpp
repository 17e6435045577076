/*
 * Maps the key codes getch returns to the UI's actions, and holds the text of the `?` overlay. The
 * static_assert binds the header's plain numeric constants to the curses macros. Code compiled
 * without curses can then switch on those constants, and any mismatch stops the build instead of
 * silently missing keys.
 */
#include "tui/keymap.h"

#include <curses.h>

namespace jev::tui {

static_assert(keys::kDown == KEY_DOWN && keys::kUp == KEY_UP && keys::kHome == KEY_HOME &&
              keys::kBackspace == KEY_BACKSPACE && keys::kPageDown == KEY_NPAGE && keys::kPageUp == KEY_PPAGE &&
              keys::kEnterPad == KEY_ENTER && keys::kBackTab == KEY_BTAB && keys::kEnd == KEY_END &&
              keys::kResize == KEY_RESIZE);

// Letters are case sensitive: 'g' is Home and 'G' is End. The digits '1' to '5' select tabs
// directly. Any other code, including other digits and capitals, gives Action::None.
Action actionFor(int key) {
  switch (key) {
    case 'k':
    case keys::kUp:
      return Action::Up;
    case 'j':
    case keys::kDown:
      return Action::Down;
    case keys::kPageUp:
      return Action::PageUp;
    case keys::kPageDown:
      return Action::PageDown;
    case 'g':
    case keys::kHome:
      return Action::Home;
    case 'G':
    case keys::kEnd:
      return Action::End;
    case keys::kTab:
      return Action::NextTab;
    case keys::kBackTab:
      return Action::PrevTab;
    case '1':
      return Action::Tab1;
    case '2':
      return Action::Tab2;
    case '3':
      return Action::Tab3;
    case '4':
      return Action::Tab4;
    case '5':
      return Action::Tab5;
    case '/':
      return Action::Filter;
    case keys::kEscape:
      return Action::Escape;
    case 'q':
    case keys::kCtrlC:
      return Action::Quit;
    case 'i':
      return Action::Install;
    case 'u':
      return Action::Update;
    case 'r':
      return Action::Remove;
    // '\r', '\n' and the keypad Enter code all count as Enter, so Enter works whichever of the
    // three the terminal delivers.
    case '\r':
    case keys::kEnter:
    case keys::kEnterPad:
      return Action::Enter;
    case 'd':
      return Action::Reset;
    case '?':
      return Action::Help;
    // A terminal resize comes through getch like a keystroke, so it reaches callers as an ordinary
    // action.
    case keys::kResize:
      return Action::Resize;
    default:
      return Action::None;
  }
}

// The array ends with nullptr, so a reader walks it until the null entry. It has static storage,
// so the returned pointer stays valid for the whole run. It holds eleven help lines.
const char* const* keyHelp() {
  static const char* const lines[] = {
      "1-5, Tab, Shift-Tab   switch tabs",
      "j/k, arrows           move",
      "PgUp/PgDn, Home/End   page, first, last",
      "/                     filter the list (Esc clears)",
      "Enter                 details; apply a profile; toggle or edit a setting",
      "i                     install the latest version",
      "u                     update",
      "r                     remove (asks y/n)",
      "d                     reset a setting to its default",
      "?                     this list (Esc closes)",
      "q, Ctrl-C             quit",
      nullptr,
  };
  return lines;
}

}  // namespace jev::tui
