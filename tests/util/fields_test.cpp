// The field-table drivers on a small record of every member kind.
#include <gtest/gtest.h>

#include "util/fields_json.h"
#include "util/fields_text.h"
#include "util/fields_yaml.h"

namespace jev::sample {

// Count has `omitEmpty`, so a part with count 0 is written as {"name":"p"}. The `.yaml` phrase is
// the words that YAML errors use for a part.
struct Part {
  std::string Name{};
  int64_t Count = 0;
};

constexpr auto fieldsOf(std::type_identity<Part>) {
  using util::records::field;
  return util::records::table<Part>(field("name", &Part::Name), field("count", &Part::Count).omitEmpty())
      .yaml("a mapping (a part)");
}

// Every field of Sample uses a different empty-value rule. Written with default values, it gives
// {"title":"","tags":null,"parts":[]}: tags becomes null, the omitEmpty fields drop out, and parts
// has no rule, so it stays an empty list.
struct Sample {
  std::string Title{};
  std::vector<std::string> Tags{};
  bool On = false;
  std::vector<Part> Parts{};
  std::map<std::string, Part> Named{};
  std::string Note{};
};

constexpr auto fieldsOf(std::type_identity<Sample>) {
  using util::records::field;
  using S = Sample;
  return util::records::table<S>(field("title", &S::Title), field("tags", &S::Tags).nullWhenEmpty(),
                                 field("on", &S::On).omitEmpty(), field("parts", &S::Parts).yaml("a list of parts"),
                                 field("named", &S::Named).omitEmpty(), field("note", &S::Note).omitEmpty());
}

// The other member kinds: whole numbers of several widths, errors,
// optionals, a map of texts, an inlined record and a text for empty.
struct Head {
  std::string ID{};
  // The member is 32 bits wide, so the YAML decoder rejects values beyond ±2147483647, as
  // NarrowWholeNumbersAreHeldToTheirRange shows.
  int32_t Small = 0;
};

constexpr auto fieldsOf(std::type_identity<Head>) {
  using util::records::field;
  return util::records::table<Head>(field("id", &Head::ID), field("small", &Head::Small));
}

struct Kinds {
  Head Top{};
  uint16_t Port = 0;
  int64_t Big = 0;
  std::optional<Error> Err{};
  std::vector<Error> Errors{};
  std::optional<std::vector<Part>> Maybe{};
  std::map<std::string, std::string> Env{};
  std::string Seen{};
};

constexpr auto fieldsOf(std::type_identity<Kinds>) {
  using util::records::field;
  using K = Kinds;
  // `inlineFields` writes Top's id and small at Kinds' own top level. `emptyAs("never")` writes
  // "never" for an empty Seen. Port with `omitEmpty` is left out at 0. Err and Maybe with
  // `nullWhenEmpty` become null when unset.
  return util::records::table<K>(field("top", &K::Top).inlineFields(), field("port", &K::Port).omitEmpty(),
                                 field("big", &K::Big), field("err", &K::Err).nullWhenEmpty(),
                                 field("errors", &K::Errors).omitEmpty(), field("maybe", &K::Maybe).nullWhenEmpty(),
                                 field("env", &K::Env), field("seen", &K::Seen).emptyAs("never"));
}

namespace {

using util::json::marshal;

// The tree writer gives `json`, and the direct indented writer the same
// document as the tree's indented form.
template <typename Record>
void expectBothWriters(const Record& record, const std::string& json) {
  // The tree is built once. Its compact form must equal the expected text. `appendIndented` writes
  // straight from the record, with no tree, and must match the tree's indented form byte for byte.
  util::json::Json tree = util::records::toJson(record);
  EXPECT_EQ(marshal(tree), json);
  std::string text;
  util::records::appendIndented(text, record);
  EXPECT_EQ(text, util::json::marshalIndent(tree));
}

TEST(Fields, EmptyValuesAreWrittenAsTheirFieldsSayInBothWriters) {
  // In the second case, map keys come out sorted, so "a" comes before "b". A Part with count 0
  // loses its count. The empty Part {} still writes its name as "".
  struct Case {
    Sample record;
    const char* json;
  } cases[] = {
      {{}, R"({"title":"","tags":null,"parts":[]})"},
      {{.Title = "t", .Tags = {"a"}, .On = true, .Parts = {{"p", 0}}, .Named = {{"b", {"q", 2}}, {"a", {}}}},
       R"({"title":"t","tags":["a"],"on":true,"parts":[{"name":"p"}],"named":{"a":{"name":""},"b":{"name":"q","count":2}}})"},
  };
  for (const Case& c : cases) {
    expectBothWriters(c.record, c.json);
  }
}

TEST(Fields, EveryMemberKindIsWrittenAlikeByBothWritersAndReadBack) {
  struct Case {
    Kinds record;
    const char* json;
  } cases[] = {
      {{}, R"({"id":"","small":0,"big":0,"err":null,"maybe":null,"env":{},"seen":"never"})"},
      {{.Top = {"x", -3},
        .Port = 8080,
        .Big = int64_t{1} << 40,
        .Err = Error("boom"),
        .Errors = {Error("a"), Error("b")},
        .Maybe = std::vector<Part>{},
        .Env = {{"B", "2"}, {"A", "<1>"}},
        .Seen = "t"},
       R"({"id":"x","small":-3,"port":8080,"big":1099511627776,"err":{},"errors":[{},{}],"maybe":[],)"
       R"("env":{"A":"\u003c1\u003e","B":"2"},"seen":"t"})"},
      {{.Maybe = std::vector<Part>{{"p", 1}}},
       R"({"id":"","small":0,"big":0,"err":null,"maybe":[{"name":"p","count":1}],)"
       R"("env":{},"seen":"never"})"},
  };
  for (const Case& c : cases) {
    expectBothWriters(c.record, c.json);

    // The expected JSON is read back and written again. It must reproduce itself exactly, so each
    // written form, including {} for errors and null against [] for Maybe, must read back to a
    // record that writes the same way.
    auto parsed = util::json::parse(c.json);
    ASSERT_TRUE(parsed);
    Kinds back;
    // "params" names the root in error paths, as in "json: params.port: ...".
    util::json::Reader reader(*parsed, "params");
    util::records::read(reader, back);
    ASSERT_FALSE(reader.error()) << *reader.error();
    EXPECT_EQ(marshal(util::records::toJson(back)), c.json);
  }
}

TEST(Fields, NarrowWholeNumbersAreHeldToTheirRange) {
  // 65536 is one more than the largest uint16_t, 65535.
  auto parsed = util::json::parse(R"({"port":65536})");
  ASSERT_TRUE(parsed);
  Kinds fromJson;
  util::json::Reader reader(*parsed, "params");
  util::records::read(reader, fromJson);
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(*reader.error(), "json: params.port: whole number out of range: 65536");

  // 3000000000 is beyond the int32_t limit. Decoding goes past the bad field and still sets ID to
  // "h", and the error is only reported by `finish`.
  auto doc = util::yaml::parseDocument("small: 3000000000\nid: h\n");
  ASSERT_TRUE(doc);
  Head fromYaml;
  util::yaml::Decoder d;
  util::records::decode(d, doc->root(), fromYaml);
  auto st = d.finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().message(),
      "yaml: invalid document:\n  line 1: expected a whole number from -2147483648 to 2147483647, found `3000000000`");
  EXPECT_EQ(fromYaml.ID, "h");
}

TEST(Fields, EachFormReadsTheFieldsItCarries) {
  // The unknown key "other" is ignored in both forms. A part without a name is read with just its
  // count.
  auto parsed = util::json::parse(R"({"title":"t","parts":[{"count":3}],"note":"n","other":1})");
  ASSERT_TRUE(parsed);
  Sample fromJson;
  util::json::Reader reader(*parsed, "params");
  util::records::read(reader, fromJson);
  ASSERT_FALSE(reader.error());
  EXPECT_EQ(fromJson.Note, "n");
  ASSERT_EQ(fromJson.Parts.size(), 1u);
  EXPECT_EQ(fromJson.Parts[0].Count, 3);

  auto doc = util::yaml::parseDocument("title: t\nnote: n\nparts:\n  - name: p\n    count: 3\nother: 1\n");
  ASSERT_TRUE(doc);
  Sample fromYaml;
  util::yaml::Decoder d;
  util::records::decode(d, doc->root(), fromYaml);
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(fromYaml.Title, "t");
  EXPECT_EQ(fromYaml.Note, "n");
  ASSERT_EQ(fromYaml.Parts.size(), 1u);
  EXPECT_EQ(fromYaml.Parts[0].Name, "p");
}

TEST(Fields, YamlErrorsUseTheTablesWords) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"- x\n", "yaml: invalid document:\n  line 1: expected a mapping, found a list"},
      {"parts: x\n", "yaml: invalid document:\n  line 1: expected a list of parts, found `x`"},
      {"parts: [x]\n", "yaml: invalid document:\n  line 1: expected a mapping (a part), found `x`"},
      {"tags: x\n", "yaml: invalid document:\n  line 1: expected a list of texts, found `x`"},
      {"named: [x]\n", "yaml: invalid document:\n  line 1: expected a mapping, found a list"},
  };
  // The phrases come from the `.yaml` words on the tables. Fields without them get the generic
  // words: "a list of texts" for tags, and "a mapping" for named and the whole document.
  for (const Case& c : cases) {
    auto doc = util::yaml::parseDocument(c.yaml);
    ASSERT_TRUE(doc);
    Sample s;
    util::yaml::Decoder d;
    util::records::decode(d, doc->root(), s);
    auto st = d.finish();
    ASSERT_FALSE(st) << c.yaml;
    EXPECT_EQ(st.error().message(), c.error);
  }
}

TEST(Fields, KeysAndMembersAreFoundByIndex) {
  // Everything here is computed at compile time. Keys follow declaration order, so "parts" is at
  // index 3. A missing key gives `keys.size()`. `membersOf<std::string>` has one slot per field,
  // holding the member pointer for text fields and nullptr for the others, so slot 1 (the vector
  // Tags) is empty.
  constexpr auto t = util::records::tableOf<Sample>();
  constexpr auto keys = util::records::keysOf(t);
  static_assert(util::records::indexOf(keys, "parts") == 3);
  static_assert(util::records::indexOf(keys, "part") == keys.size());
  constexpr auto texts = util::records::membersOf<std::string>(t);
  static_assert(texts[0] == &Sample::Title && texts[5] == &Sample::Note && texts[1] == nullptr);
}

}  // namespace
}  // namespace jev::sample
