#include "tui/display.h"

#include <gtest/gtest.h>

namespace jev::tui {
namespace {

TEST(DisplayTest, LogLinesKeepTheTextAfterTheLastCarriageReturn) {
  struct Case {
    std::string_view line, shown;
  } cases[] = {
      {"plain line", "plain line"},
      {"Reading database ... 5%\rReading database ... 15%\rReading database ... 100 files",
       "Reading database ... 100 files"},
      {"\rProgress 50%\r", "Progress 50%"},
      {"done\r\r", "done"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(logLineText(c.line), c.shown) << c.line;
}

TEST(DisplayTest, ColumnsAreSizedFromTheDataUpToAThirdOfTheWidth) {
  std::vector<std::string> titles = {"ID", "LATEST", "", "CATEGORY", "DESCRIPTION"};
  std::vector<Row> rows = {{"ghidra", {"ghidra", "11.1", "", "reverse-engineering", "a disassembler"}, "", "", {}},
                           {"jq", {"jq", "1.7.1", "", "data", "JSON processor"}, "", "", {}}};
  // The category fits whole, each column with a blank after it; the
  // description takes the rest.
  EXPECT_EQ(columnWidths(titles, rows, 100), (std::vector<int>{7, 7, 2, 20, 64}));
  // On a narrow screen no column takes more than a third.
  rows[0].cells[0] = std::string(40, 'x');
  EXPECT_EQ(columnWidths(titles, rows, 60), (std::vector<int>{20, 7, 2, 20, 11}));
  // Never less than 8 for the last column, nor 2 for the others.
  EXPECT_EQ(columnWidths({"", "", "LAST"}, {}, 10), (std::vector<int>{2, 2, 8}));
  // Characters count as columns, not bytes.
  EXPECT_EQ(columnWidths({"A", "B"}, {{"k", {"\xC3\xA9t\xC3\xA9", "x"}, "", "", {}}}, 60), (std::vector<int>{4, 56}));
}

TEST(DisplayTest, TooSmallSaysTheMinimum) { EXPECT_EQ(tooSmallText(), "terminal too small: 60x16 needed"); }

TEST(DisplayTest, SettingsShowTheirUnits) {
  struct Case {
    std::string_view id;
    std::string value, shown;
  } cases[] = {
      {"cache-size-limit", "1024", "1024 MiB"},
      {"cache-size-limit", "0", "0 (unlimited)"},
      {"cache-size-limit", "lots", "lots"},
      {"timeout", "300", "300 s"},
      {"timeout", "", ""},
      {"cache-path", "~/.jev/cache", "~/.jev/cache"},
      {"offline-mode", "true", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(settingValueText(c.id, c.value), c.shown) << c.id << " " << c.value;
}

// The service's own PATH decides nothing for the user's shell: the Health
// tab shows the PATH check alone, with no "bin on PATH" row beside it.
TEST(DisplayTest, HealthHasOneAnswerForPath) {
  auto report = util::json::Json::parse(R"({"platform":"linux-amd64","in_path":true,"jev_root":"/r","checks":[
      {"name":"PATH","ok":false,"severity":"warn","message":"~/.jev/bin is not on the PATH jev runs with"},
      {"name":"git","ok":true,"severity":"info","message":"git is available"}]})");
  std::vector<Row> rows = healthRows(report);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"ok", "platform", "linux-amd64"}));
  EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"ok", "data root", "/r"}));
  EXPECT_EQ(rows[2].cells, (std::vector<std::string>{"!!", "PATH", "~/.jev/bin is not on the PATH jev runs with"}));
  EXPECT_EQ(rows[3].cells, (std::vector<std::string>{"ok", "git", "git is available"}));
  EXPECT_EQ(healthRows(util::json::Json::array()).size(), 2u) << "a report of the wrong shape shows no checks";
}

}  // namespace
}  // namespace jev::tui
