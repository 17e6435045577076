// A list on screen: rows, the ones a filter keeps (ranked as `jev search`
// ranks), the selected one and the first one shown.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tui/keymap.h"

namespace jev::tui {

struct Row {
  std::string key;                 // what the row stands for (a tool id, ...)
  std::vector<std::string> cells;  // the columns shown
  // What the filter scores: the name, the description and tags (a tool's id
  // and category first, as `jev search` takes them).
  std::string name, description;
  std::vector<std::string> tags;
};

class ListModel {
 public:
  // Replaces the rows; the selection stays on the row with the same key
  // when there is one.
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

  // The rows the filter keeps, in their order: all in the given order for
  // an empty filter, otherwise those scoring at least 0.15, best first.
  const std::vector<size_t>& visible() const { return visible_; }
  // The selected row, or nullptr when none is visible.
  const Row* selected() const;
  size_t cursor() const { return cursor_; }  // position within visible()
  size_t top() const { return top_; }        // the first visible() shown

  // Rows that fit on screen; the cursor stays within the shown ones.
  void setHeight(size_t height);
  void apply(Action a);

  const std::string& filter() const { return filter_; }
  bool filtering() const { return filtering_; }
  void setFilter(std::string text);

  // Handles `key` if it is the list's: movement, `/`, and while the filter
  // line is open, its text (Enter closes the line and keeps the filter, Esc
  // clears it). Esc outside the line clears a filter. False for other keys.
  bool key(int k);

 private:
  void refilter();
  void clamp();

  std::vector<Row> rows_;
  std::vector<size_t> visible_;
  std::string filter_;
  bool filtering_ = false;
  size_t cursor_ = 0, top_ = 0, height_ = 10;
};

}  // namespace jev::tui
