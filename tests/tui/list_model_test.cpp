// The list model driven by key sequences: selection, scrolling and the
// filter line, with the ranking `jev search` uses.
#include "tui/list_model.h"

#include <gtest/gtest.h>

namespace jev::tui {
namespace {

using namespace keys;

// Ten tools: the ids rg, fd, bat, jq, ... with a name and description each.
std::vector<Row> tools() {
  // Plain C-string fields let the table be brace-initialised from literals.
  struct T {
    const char *id, *name, *description;
  } ts[] = {
      {"rg", "ripgrep", "Search file contents fast"},
      {"fd", "fd", "Find files by name"},
      {"bat", "bat", "A cat clone with wings"},
      {"jq", "jq", "Command-line JSON processor"},
      {"fzf", "fzf", "A fuzzy finder"},
      {"git", "git", "Version control"},
      {"htop", "htop", "Interactive process viewer"},
      {"tmux", "tmux", "Terminal multiplexer"},
      {"node", "Node.js", "JavaScript runtime"},
      {"python", "Python", "The Python language"},
  };
  std::vector<Row> rows;
  // Each row's key and its only cell are the id, and name and description go into their own
  // fields. The id is also the row's one tag, which the "an id counts as a tag" case relies on.
  for (const T& t : ts) rows.push_back({t.id, {t.id}, t.name, t.description, {t.id}});
  return rows;
}

// One key code per character, so "/jso" is the filter key followed by three letters.
std::vector<int> keysOf(const std::string& typed) { return std::vector<int>(typed.begin(), typed.end()); }

// Lets a case join typed text and special keys, e.g. keysOf("/jso") + {kEnter}.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ListModelTest, KeySequences) {
  struct Case {
    std::string name;
    std::vector<int> keys;
    std::string selected, filter;
    // top defaults to 0 and filtering to false, so cases that end at the top with the filter line
    // closed can leave both out.
    size_t top = 0;
    bool filtering = false;
  } cases[] = {
      {"start", {}, "rg", ""},
      {"j and down", {'j', kDown}, "bat", ""},
      {"k stops at the first", {'j', 'k', 'k', kUp}, "rg", ""},
      {"end scrolls to the last page", {kEnd}, "python", "", 6},
      {"G is End, g is Home", {'G', 'g'}, "rg", ""},
      {"page down by the height", {kPageDown}, "fzf", "", 1},
      {"page down stops at the last", {kPageDown, kPageDown, kPageDown}, "python", "", 6},
      {"page up from the end", {kEnd, kPageUp}, "git", "", 5},
      {"home", {kEnd, kHome}, "rg", ""},
      {"filter narrows as typed", keysOf("/jso"), "jq", "jso", 0, true},
      {"Enter keeps the filter and closes the line", keysOf("/jso") + std::vector<int>{kEnter}, "jq", "jso"},
      {"misspelt name still found", keysOf("/ripgrp") + std::vector<int>{kEnter}, "rg", "ripgrp"},
      {"an id counts as a tag", keysOf("/htop") + std::vector<int>{kEnter}, "htop", "htop"},
      {"backspace widens", keysOf("/jqx") + std::vector<int>{kBackspace}, "jq", "jq", 0, true},
      {"Esc in the line clears", keysOf("/jso") + std::vector<int>{kEscape}, "rg", ""},
      {"Esc after the line clears", keysOf("/jso") + std::vector<int>{kEnter, kEscape}, "rg", ""},
      {"j is text while filtering", keysOf("/j"), "jq", "j", 0, true},
      {"no match selects nothing", keysOf("/zzzzzz"), "", "zzzzzz", 0, true},
      {"the cursor restarts on a new filter", std::vector<int>{kEnd} + keysOf("/f"), "fd", "f", 0, true},
  };
  for (const Case& tc : cases) {
    ListModel m;
    // A height of 4 fixes the paging numbers. With ten rows, the last page starts at top 6 (10 -
    // 4). One PageDown from rg moves four rows to fzf, with top 1 keeping fzf on screen.
    m.setHeight(4);
    m.setRows(tools());
    for (int k : tc.keys) m.key(k);
    const Row* sel = m.selected();
    // No selection compares as an empty key, which is what the "no match" case expects.
    EXPECT_EQ(sel != nullptr ? sel->key : "", tc.selected) << tc.name;
    EXPECT_EQ(m.filter(), tc.filter) << tc.name;
    EXPECT_EQ(m.top(), tc.top) << tc.name;
    EXPECT_EQ(m.filtering(), tc.filtering) << tc.name;
  }
}

TEST(ListModelTest, FilterRanksBestFirstAndDropsTheRest) {
  ListModel m;
  m.setRows(tools());
  // fd ranks first because its id and name match the filter exactly. Python's id, name and
  // description contain neither letter, so the filter must drop it rather than rank it last.
  m.setFilter("fd");
  ASSERT_FALSE(m.visible().empty());
  EXPECT_EQ(m.rows()[m.visible()[0]].key, "fd");
  for (size_t i : m.visible()) EXPECT_NE(m.rows()[i].key, "python");
}

TEST(ListModelTest, NewRowsKeepTheSelection) {
  ListModel m;
  m.setRows(tools());
  // Two steps down select bat, at index 2.
  m.key('j');
  m.key('j');
  std::vector<Row> fewer = tools();
  fewer.erase(fewer.begin());  // rg gone: bat moves up one
  // The selection follows the row key, not the index: bat is now at index 1 and stays selected.
  m.setRows(fewer);
  EXPECT_EQ(m.selected()->key, "bat");
  m.setRows({});
  EXPECT_EQ(m.selected(), nullptr);
  // Moving on an empty list leaves selected() null.
  m.key(kDown);
  m.key(kEnd);
  EXPECT_EQ(m.selected(), nullptr);
}

TEST(ListModelTest, OtherKeysAreLeftToTheScreen) {
  ListModel m;
  m.setRows(tools());
  // key returns false for keys the list does not use, leaving them to the screen.
  for (int k : std::vector<int>{'i', 'u', 'r', 'q', '1', kTab, kEscape, '?'}) EXPECT_FALSE(m.key(k)) << k;
}

}  // namespace
}  // namespace jev::tui
