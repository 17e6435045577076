// The state file's direct writer and event reader against the table's JSON
// tree, over random records.
#include <gtest/gtest.h>

#include "metadata/store.h"
#include "random_records.h"
#include "util/fields_scan.h"
#include "util/fields_text.h"
#include "util/json.h"

namespace jev::metadata {
namespace {

// The fixed seed 1217 makes every run check the same 200 states; each must encode to exactly the
// tree writer's indented JSON plus a newline, and decode back to the same records.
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
  // An empty list still writes the installed key with empty brackets.
  EXPECT_EQ(encodeState({}), "{\n  \"installed\": []\n}\n");
  // A default record writes its six string keys with empty values and leaves out the symlinks,
  // sha256, verified and method keys.
  EXPECT_EQ(encodeState({InstalledTool{}}),
            "{\n  \"installed\": [\n    {\n      \"tool_id\": \"\",\n      \"tool_name\": \"\",\n"
            "      \"version\": \"\",\n      \"platform\": \"\",\n      \"install_dir\": \"\",\n"
            "      \"installed_at\": \"\"\n    }\n  ]\n}\n");
  // One symlink holds angle brackets, so the direct writer must escape them exactly as the tree
  // writer does.
  InstalledTool linked{.ToolID = "rg", .Symlinks = {"/b/rg", "/b/<rg>"}, .Verified = true};
  EXPECT_EQ(encodeState({linked}), util::json::marshalIndent(toJson(State{{linked}})) + "\n");
}

// A record with whole numbers of several widths, as a member added to the
// state's record would be: written, then read back whole.
struct Counted {
  std::string Name{};
  int64_t Count = 0;
  uint16_t Port = 0;
  int32_t Delta = 0;
  std::vector<std::string> Tags{};
  bool On = false;

  // Defaulted equality lets the list read back be compared with the original in one step.
  bool operator==(const Counted&) const = default;
};

// Maps each JSON key to a member; port and tags are omitted when empty, so a zero port or no tags
// is absent from the text and reads back as the default.
constexpr auto fieldsOf(std::type_identity<Counted>) {
  using util::records::field;
  using C = Counted;
  return util::records::table<C>(field("name", &C::Name), field("count", &C::Count),
                                 field("port", &C::Port).omitEmpty(), field("delta", &C::Delta),
                                 field("tags", &C::Tags).omitEmpty(), field("on", &C::On));
}

// Wraps the list in the same outer object shape the state file uses, under the key items, so
// scanList can find the list by that key.
std::string listText(const std::vector<Counted>& items) {
  std::string out = "{\n  \"items\": ";
  util::records::appendValue(out, items, 2);
  return out + "\n}\n";
}

TEST(StateText, WholeNumberMembersAreWrittenAndReadBack) {
  // Covers both int64 extremes, the uint16 maximum 65535 and a negative int32, plus an all-default
  // record whose omitted port and tags must read back as zero and empty.
  std::vector<Counted> items = {
      {.Name = "a", .Count = INT64_MAX, .Port = 65535, .Delta = -7, .Tags = {"x"}, .On = true},
      {.Name = "b", .Count = INT64_MIN},
      {},
  };
  std::string text = listText(items);
  auto back = util::records::scanList<Counted>(text, "items");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, items);
}

// Each message gives the path to the bad value: 65536 is one above the uint16 range and -1 below
// it, 1.5 is not whole, and a quoted "1" is refused, not converted.
TEST(StateText, AWholeNumberOfTheWrongShapeSaysWhere) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"items":[{"port":65536}]})", "json: items[0].port: whole number out of range: 65536"},
      {R"({"items":[{"port":-1}]})", "json: items[0].port: whole number out of range: -1"},
      {R"({"items":[{},{"count":1.5}]})", "json: items[1].count: expected a whole number, found 1.5"},
      {R"({"items":[{"delta":"1"}]})", "json: items[0].delta: expected a number, found a string"},
  };
  for (const Case& c : cases) {
    auto read = util::records::scanList<Counted>(c.text, "items");
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message(), c.error);
  }
}

}  // namespace
}  // namespace jev::metadata
