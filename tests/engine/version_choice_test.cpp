// The version a front end acts on: the one a version text names, and the
// installed one taken when only a tool is named.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/versions.h"

namespace jev::engine {
namespace {

TEST(VersionChoiceTest, ExactElseMajorElseDefault) {
  const Tool demo{.ID = "demo",
                  .Versions = {{.Version = "1.0.0", .MajorVersion = 1},
                               {.Version = "2.3.4", .MajorVersion = 2},
                               {.Version = "2.4.0", .MajorVersion = 2},
                               {.Version = "3.0.0", .MajorVersion = 3, .IsLatest = true}}};
  const Tool unmarked{.ID = "plain", .Versions = {{.Version = "0.9"}, {.Version = "1.1", .MajorVersion = 1}}};
  const Tool empty{.ID = "empty"};
  const Tool zeroX{
      .ID = "hello",
      .Versions = {{.Version = "1.0.0", .MajorVersion = 1, .IsLatest = true}, {.Version = "0.9.0", .MajorVersion = 0}}};
  const Tool unwritten{.ID = "nomajor", .Versions = {{.Version = "1.2"}, {.Version = "2.0", .MajorVersion = 2}}};
  struct Case {
    const Tool* tool;
    std::string wanted;
    std::string chosen;  // "" when the choice fails with `message`
    std::string message = "";
  } cases[] = {
      {&demo, "", "3.0.0"},                                         // the default: the version marked latest
      {&unmarked, "", "0.9"},                                       // none marked: the first listed
      {&demo, "2.4.0", "2.4.0"},                                    // exact text beats the first of its major
      {&demo, "2", "2.3.4"},                                        // a major: its first version listed
      {&demo, "2.9.9", "2.3.4"},                                    // no such version, but its major
      {&demo, "2.x", "2.3.4"},                                      // the number the text starts with
      {&demo, "3.0", "3.0.0"},                                      // not the exact text: by major
      {&demo, " 1", "1.0.0"},                                       // leading blanks
      {&demo, "+1rc", "1.0.0"},                                     // a sign
      {&unmarked, "1", "1.1"},                                      // major hit past an unmarked version
      {&demo, "v2", "", "version \"v2\" not found for tool demo"},  // no number at the start
      {&demo, "9", "", "version \"9\" not found for tool demo"},    // a miss is not the default
      {&demo, "-2", "", "version \"-2\" not found for tool demo"},
      {&demo, "99999999999999999999", "", "version \"99999999999999999999\" not found for tool demo"},
      {&demo, "\xff", "", "version \"\\xff\" not found for tool demo"},
      {&unmarked, "0.9", "0.9"},  // exact, even at major 0
      {&unmarked, "0.5", "0.9"},  // major 0 names the version written as 0.x
      {&unmarked, "0", "0.9"},
      {&zeroX, "0", "0.9.0"},                                             // a 0.x tool past a newer major
      {&zeroX, "1", "1.0.0"},                                             // ...whose own major still names it
      {&unwritten, "0", "", "version \"0\" not found for tool nomajor"},  // 1.2 with no major_version is no 0.x
      {&empty, "", "", "no default version available for empty"},
      {&empty, "1", "", "version \"1\" not found for tool empty"},
  };
  for (const Case& c : cases) {
    auto got = chooseVersion(*c.tool, c.wanted);
    if (c.chosen.empty()) {
      ASSERT_FALSE(got) << c.tool->ID << "@" << c.wanted;
      EXPECT_EQ(got.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(got) << c.tool->ID << "@" << c.wanted << ": " << got.error().message();
    EXPECT_EQ((*got)->Version, c.chosen) << c.tool->ID << "@" << c.wanted;
  }
}

TEST(VersionChoiceTest, TheInstalledVersionIsTheToolsFirstRecord) {
  const std::vector<metadata::InstalledTool> records = {
      {.ToolID = "a", .Version = "2.0"}, {.ToolID = "b", .Version = "1"}, {.ToolID = "a", .Version = "1.0"}};
  EXPECT_EQ(firstInstalledVersion(records, "a"), "2.0") << "store order, not the newest";
  EXPECT_EQ(firstInstalledVersion(records, "b"), "1");
  EXPECT_EQ(firstInstalledVersion(records, "A"), std::nullopt) << "ids compare exactly";
  EXPECT_EQ(firstInstalledVersion({}, "a"), std::nullopt);
}

}  // namespace
}  // namespace jev::engine
