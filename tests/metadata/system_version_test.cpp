// The version a system package manager reported: written after the method
// when known, left out when empty, read back, and ignored by older readers'
// rules for unknown keys.
#include <gtest/gtest.h>

#include "metadata/store.h"
#include "util/json.h"

namespace jev::metadata {
namespace {

TEST(SystemVersion, WrittenWhenKnownAndReadBack) {
  InstalledTool apt{.ToolID = "jq", .Version = "1.6", .Method = "apt", .SystemVersion = "1.7.1"};
  std::string text = encodeState({apt});
  EXPECT_NE(text.find("      \"method\": \"apt\",\n      \"system_version\": \"1.7.1\"\n"), std::string::npos) << text;
  EXPECT_EQ(text, util::json::marshalIndent(toJson(State{{apt}})) + "\n");
  auto back = decodeState(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, std::vector<InstalledTool>{apt});

  apt.SystemVersion.clear();
  EXPECT_EQ(encodeState({apt}).find("system_version"), std::string::npos);
}

}  // namespace
}  // namespace jev::metadata
