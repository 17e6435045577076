/*
 * Checks that actionFor turns each key code into its Action: letters, Enter, Tab and the keys::
 * constants alike. Some actions have several keys, such as j and Down, q and Ctrl-C, or newline
 * and carriage return. Unbound keys such as x and 6 give Action::None.
 */
#include "tui/keymap.h"

#include <gtest/gtest.h>

namespace jev::tui {
namespace {

TEST(KeymapTest, KeysToActions) {
  struct Case {
    int key;
    Action action;
  } cases[] = {
      {'j', Action::Down},
      {keys::kDown, Action::Down},
      {'k', Action::Up},
      {keys::kUp, Action::Up},
      {keys::kPageUp, Action::PageUp},
      {keys::kPageDown, Action::PageDown},
      {keys::kHome, Action::Home},
      {keys::kEnd, Action::End},
      {keys::kTab, Action::NextTab},
      {keys::kBackTab, Action::PrevTab},
      {'1', Action::Tab1},
      {'5', Action::Tab5},
      {'/', Action::Filter},
      {keys::kEscape, Action::Escape},
      {'q', Action::Quit},
      {keys::kCtrlC, Action::Quit},
      {'i', Action::Install},
      {'u', Action::Update},
      {'r', Action::Remove},
      {'\n', Action::Enter},
      {'\r', Action::Enter},
      {'d', Action::Reset},
      {'?', Action::Help},
      {keys::kResize, Action::Resize},
      {'x', Action::None},
      {'6', Action::None},
  };
  // Streaming tc.key prints the code as a number, so a failing case names the key.
  for (const Case& tc : cases) EXPECT_EQ(actionFor(tc.key), tc.action) << tc.key;
}

}  // namespace
}  // namespace jev::tui
