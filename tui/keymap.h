// The keys of the terminal UI and the actions they stand for. Key codes are
// those ncurses' getch returns; the constants below carry its values so that
// code without the curses header (the models, their tests) can name them.
#pragma once

namespace jev::tui {

namespace keys {
inline constexpr int kCtrlC = 3;
inline constexpr int kTab = '\t';
inline constexpr int kEnter = '\n';
inline constexpr int kEscape = 27;
inline constexpr int kBackspaceAscii = 127;
inline constexpr int kDown = 0402;
inline constexpr int kUp = 0403;
inline constexpr int kHome = 0406;
inline constexpr int kBackspace = 0407;
inline constexpr int kPageDown = 0522;
inline constexpr int kPageUp = 0523;
inline constexpr int kEnterPad = 0527;
inline constexpr int kBackTab = 0541;
inline constexpr int kEnd = 0550;
inline constexpr int kResize = 0632;
}  // namespace keys

enum class Action {
  None,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  NextTab,
  PrevTab,
  Tab1,
  Tab2,
  Tab3,
  Tab4,
  Tab5,
  Filter,   // `/`: open the filter line
  Escape,   // clear the filter, close an overlay
  Quit,     // `q`, Ctrl-C
  Install,  // `i`
  Update,   // `u`
  Remove,   // `r`
  Enter,    // details, apply, toggle or edit
  Reset,    // `d`: a setting back to its default
  Help,     // `?`
  Resize,
};

// What `key` does outside the filter line and the editors.
Action actionFor(int key);

// The key list `?` shows, one "key  meaning" line each.
const char* const* keyHelp();

}  // namespace jev::tui
