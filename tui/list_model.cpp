/*
 * Keeps a list that can be filtered and scrolled. rows_ holds every row, visible_ holds indices
 * into rows_ in ranked order, cursor_ is a position in visible_, and top_ is the first shown
 * position. Each change to rows, height or cursor ends in clamp(), which restores cursor_ <
 * visible_.size() (or 0 when empty) and top_ <= cursor_ < top_ + height_. key() sends keystrokes
 * to the filter text while the filter line is open, and to movement otherwise.
 */
#include "tui/list_model.h"

#include <algorithm>
#include <span>

#include "search/rank.h"

namespace jev::tui {

// The pointer refers into rows_, so a later setRows invalidates it.
const Row* ListModel::selected() const { return cursor_ < visible_.size() ? &rows_[visible_[cursor_]] : nullptr; }

void ListModel::setRows(std::vector<Row> rows) {
  // The key is read before rows_ is replaced. Rows with an empty key are never reselected.
  std::string keep = selected() != nullptr ? selected()->key : "";
  rows_ = std::move(rows);
  refilter();
  for (size_t i = 0; i < visible_.size(); ++i) {
    // The loop has no break, so among rows with duplicate keys the last one wins. If no row
    // matches, the cursor keeps its old position and clamp() brings it back into range.
    if (!keep.empty() && rows_[visible_[i]].key == keep) cursor_ = i;
  }
  clamp();
}

void ListModel::setFilter(std::string text) {
  filter_ = std::move(text);
  refilter();
  // A new filter reorders the list, so the view starts again at the best match.
  cursor_ = 0;
  top_ = 0;
}

// The same scores as `jev search`: the name, then the description at 0.7,
// then each tag at 0.5; items below 0.15 are dropped.
void ListModel::refilter() {
  // The vector is reused for every row to avoid a new allocation each time. Its views point into
  // that row's tags in rows_.
  std::vector<std::string_view> tags;
  visible_ = search::rankPositions(rows_.size(), search::Query(filter_), [&](search::Scorer& scorer, size_t i) {
    const Row& r = rows_[i];
    tags.assign(r.tags.begin(), r.tags.end());
    return scorer.item(r.name, r.description, tags);
  });
}

void ListModel::setHeight(size_t height) {
  // The height is kept at 1 or more. At 0, clamp() would set top_ to cursor_ + 1, past the cursor.
  height_ = std::max<size_t>(height, 1);
  clamp();
}

void ListModel::clamp() {
  if (visible_.empty()) {
    cursor_ = top_ = 0;
    return;
  }
  cursor_ = std::min(cursor_, visible_.size() - 1);
  if (cursor_ < top_) top_ = cursor_;
  // Example: with height 10, cursor 15 and top 0, top becomes 6, so positions 6 to 15 are shown.
  if (cursor_ >= top_ + height_) top_ = cursor_ + 1 - height_;
}

void ListModel::apply(Action a) {
  // On an empty list last is 0 instead of wrapping, and clamp() then resets both positions.
  size_t last = visible_.empty() ? 0 : visible_.size() - 1;
  switch (a) {
    case Action::Up:
      cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
      break;
    case Action::Down:
      cursor_ = std::min(cursor_ + 1, last);
      break;
    case Action::PageUp:
      cursor_ = cursor_ > height_ ? cursor_ - height_ : 0;
      break;
    case Action::PageDown:
      cursor_ = std::min(cursor_ + height_, last);
      break;
    case Action::Home:
      cursor_ = 0;
      break;
    case Action::End:
      cursor_ = last;
      break;
    // Other actions leave the cursor and view untouched.
    default:
      return;
  }
  clamp();
}

bool ListModel::key(int k) {
  if (filtering_) {
    if (k == keys::kEscape) {
      filtering_ = false;
      setFilter("");
    } else if (k == keys::kEnter || k == '\r' || k == keys::kEnterPad) {
      filtering_ = false;
    } else if (k == keys::kBackspace || k == keys::kBackspaceAscii || k == 8) {
      std::string text = filter_;
      while (!text.empty() && (text.back() & 0xC0) == 0x80) text.pop_back();  // a whole UTF-8 character
      if (!text.empty()) text.pop_back();
      setFilter(text);
    } else if (k == keys::kUp || k == keys::kDown || k == keys::kPageUp || k == keys::kPageDown) {
      // While the filter line is open, only the arrow and page keys move, so results can be
      // browsed while typing. Letters such as j and k go into the filter text.
      apply(actionFor(k));
    } else if (k >= 32 && k < 256 && k != 127) {
      setFilter(filter_ + char(k));
    }
    // Every key is consumed while filtering, so 'q' is typed into the filter instead of quitting.
    return true;
  }
  Action a = actionFor(k);
  switch (a) {
    case Action::Filter:
      filtering_ = true;
      return true;
    case Action::Escape:
      // Returns false when there is no filter to clear, leaving Esc to the caller.
      if (filter_.empty()) return false;
      setFilter("");
      return true;
    case Action::Up:
    case Action::Down:
    case Action::PageUp:
    case Action::PageDown:
    case Action::Home:
    case Action::End:
      apply(a);
      return true;
    default:
      return false;
  }
}

}  // namespace jev::tui
