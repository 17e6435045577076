// The state file's direct writer and event reader against the table's JSON
// tree, over random records.
#include <gtest/gtest.h>

#include "metadata/store.h"
#include "random_records.h"
#include "util/json.h"

namespace jev::metadata {
namespace {

TEST(StateText, EncodeStateWritesTheIndentedJsonOfTheState) {
  testing::RandomRecords random(1217);
  for (int i = 0; i < 200; ++i) {
    State state = random.make<State>();
    std::string text = encodeState(state.Installed);
    ASSERT_EQ(text, util::json::marshalIndent(toJson(state)) + "\n");
    auto back = decodeState(text);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, state.Installed);
  }
}

TEST(StateText, EmptyAndSparseRecordsKeepTheirShape) {
  EXPECT_EQ(encodeState({}), "{\n  \"installed\": []\n}\n");
  EXPECT_EQ(encodeState({InstalledTool{}}),
            "{\n  \"installed\": [\n    {\n      \"tool_id\": \"\",\n      \"tool_name\": \"\",\n"
            "      \"version\": \"\",\n      \"platform\": \"\",\n      \"install_dir\": \"\",\n"
            "      \"installed_at\": \"\"\n    }\n  ]\n}\n");
  InstalledTool linked{.ToolID = "rg", .Symlinks = {"/b/rg", "/b/<rg>"}, .Verified = true};
  EXPECT_EQ(encodeState({linked}), util::json::marshalIndent(toJson(State{{linked}})) + "\n");
}

}  // namespace
}  // namespace jev::metadata
