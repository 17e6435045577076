// What the terminal UI shows, worked out apart from the screen: the list
// columns' widths, the texts of log lines, settings and health checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/list_model.h"
#include "util/json.h"

namespace jev::tui {

// The smallest screen the UI draws on.
inline constexpr int kMinCols = 60, kMinLines = 16;

// What a screen below the minimum shows instead, its minimum first so that
// a narrow screen still shows it: "terminal too small: 60x16 needed".
std::string tooSmallText();

// A log line as a terminal would leave it: a package manager redraws its
// progress after carriage returns ("Reading database ... 15%\r..."), so
// only the text after the last one (trailing ones aside) is kept.
std::string_view logLineText(std::string_view line);

// The widths of a list's columns on a screen `width` wide, each with its
// blank column: every column but the last as wide as its title and cells
// need (2 at least, a third of the width at most); the last one takes the
// rest (8 at least).
std::vector<int> columnWidths(const std::vector<std::string>& titles, const std::vector<Row>& rows, int width);

// A setting's value as the Settings tab shows it, with its unit:
// "1024 MiB", "300 s", "0 (unlimited)" for no cache size limit. Other
// settings, and values that are no whole number, are shown as they are.
std::string settingValueText(std::string_view id, const std::string& value);

// The Health tab's rows for an "engine.doctor" report: the platform, the
// data root, then one row per check. Whether bin is on PATH is the PATH
// check's to say: the service's PATH is not the user's shell's. A report
// that cannot be read shows no checks.
std::vector<Row> healthRows(const util::json::Json& report);

}  // namespace jev::tui
