/*
 * Works out, without drawing anything, what the terminal UI shows: the notice for a screen below
 * the minimum size, the visible part of a log line, the widths of list columns, setting values
 * with their units, and the rows of the Health tab. Each function takes text or a decoded report
 * and returns strings, widths or Row values for the drawing code.
 */
#include "tui/display.h"

#include <algorithm>

#include <fmt/format.h>

#include "tui/state.h"

namespace jev::tui {

namespace {

// Columns a text takes: one per UTF-8 character, as the screen writes it.
int textColumns(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" (two bytes) counts
  // as 1. Every character counts as one column, including wide ones.
  return int(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::string tooSmallText() { return fmt::format("terminal too small: {}x{} needed", kMinCols, kMinLines); }

std::string_view logLineText(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  // Trailing CRs are stripped first, so "50%\r100%\r" becomes "50%\r100%". The last CR is then at
  // 3, which gives "100%" instead of an empty string. A line with no CR comes back whole.
  size_t cr = line.rfind('\r');
  return cr == std::string_view::npos ? line : line.substr(cr + 1);
}

std::vector<int> columnWidths(const std::vector<std::string>& titles, const std::vector<Row>& rows, int width) {
  std::vector<int> widths;
  // The cap is a third of the width, never below 2: width 90 gives 30, and width 5 gives 2.
  int used = 0, most = std::max(width / 3, 2);
  // Leaves out the last title. When titles is empty, c + 1 < 0 is false, so the loop does not run
  // and the unsigned count cannot underflow.
  for (size_t c = 0; c + 1 < titles.size(); ++c) {
    int need = textColumns(titles[c]);
    for (const Row& row : rows) {
      if (c < row.cells.size()) need = std::max(need, textColumns(row.cells[c]));
    }
    // The +1 is the blank separator column. Cells up to 7 characters under a 2-character title
    // give a width of 8.
    widths.push_back(std::clamp(need + 1, 2, most));
    used += widths.back();
  }
  // The last column still gets 8 when the others already use more than width - 8, so the total can
  // exceed `width`.
  if (!titles.empty()) widths.push_back(std::max(width - used, 8));
  return widths;
}

std::string settingValueText(std::string_view id, const std::string& value) {
  // Only non-empty values made entirely of digits get a unit. "-1" and "1.5" are returned
  // unchanged.
  bool whole = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!whole) return value;
  if (id == "cache-size-limit")
    return value.find_first_not_of('0') == std::string::npos ? "0 (unlimited)" : value + " MiB";
  if (id == "timeout") return value + " s";
  return value;
}

std::vector<Row> healthRows(const util::json::Json& report) {
  std::vector<Row> rows;
  auto add = [&](const std::string& name, bool ok, const std::string& message) {
    // The check name serves as key, name and second cell, and the message as the description, so
    // the list filter matches names and messages. No tags are set.
    rows.push_back({name, {ok ? "ok" : "!!", name, message}, name, message, {}});
  };
  // When the report cannot be decoded, the platform and data root rows still appear, with empty
  // messages.
  HealthReport health = decodeHealth(report).value_or(HealthReport{});
  add("platform", true, health.Platform);
  add("data root", true, health.JEVRoot);
  for (const HealthCheck& c : health.Checks) add(c.Name, c.OK, c.Message);
  return rows;
}

}  // namespace jev::tui
