/*
 * Tests the YAML reader through a small decoder for one struct. parseDocument turns text into a
 * node tree; a Decoder reads nodes into fields, gathering each type error with its line, and
 * finish reports them all as one failure. The cases cover scalar kinds, empty and null input,
 * several documents, error texts, and the limits on alias expansion and nesting depth.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "util/yaml.h"

namespace jev::util::yaml {
namespace {

struct Sample {
  std::string name;
  int64_t size = 0;
  bool flag = false;
  std::vector<std::string> tags;
};

// Decodes the keys name, size, flag and tags of a top-level mapping.
Result<Sample> decode(std::string_view text) {
  auto doc = parseDocument(text);
  if (!doc) return fail(doc.error());
  Sample s;
  Decoder d;
  // Keys not matched are skipped, and a failed read does not stop the loop, so one run can report
  // several bad fields.
  d.forEachPair(doc->root(), "a mapping (a sample)", [&](const std::string& key, const Node* v) {
    if (key == "name") d.readString(v, s.name);
    if (key == "size") d.readInt64(v, s.size);
    if (key == "flag") d.readBool(v, s.flag);
    if (key == "tags") d.readStringList(v, s.tags);
  });
  if (auto st = d.finish(); !st) return fail(st.error());
  return s;
}

TEST(YamlTest, ReadsFieldsAndIgnoresUnknownKeys) {
  // 0x10 must read as 16 and yes as true; the unknown key holds a mapping and is still skipped.
  auto s = decode("name: nmap\nsize: 0x10\nflag: yes\ntags: [net, 'scan']\nother: {a: 1}\n");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->name, "nmap");
  EXPECT_EQ(s->size, 16);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"net", "scan"}));
}

TEST(YamlTest, ScalarsOfAnyKindReadAsText) {
  // Unquoted dates, decimals, integers and booleans are all accepted as text where a string is
  // asked for.
  auto s = decode("name: 2024-01-15\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "2024-01-15");
  s = decode("name: 7.94\ntags: [1, true]\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "7.94");
  EXPECT_EQ(s->tags, (std::vector<std::string>{"1", "true"}));
}

TEST(YamlTest, EmptyAndNullLeaveFieldsEmpty) {
  // Empty input, a lone document marker, a null root and null values all succeed and leave the
  // struct's defaults.
  for (const char* text : {"", "---\n", "~\n", "name: ~\nsize: null\ntags:\n"}) {
    auto s = decode(text);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->name, "");
    EXPECT_EQ(s->size, 0);
    EXPECT_TRUE(s->tags.empty());
  }
}

TEST(YamlTest, OnlyTheFirstDocumentIsRead) {
  // Only the first document counts, so the broken third one causes no failure.
  auto s = decode("name: first\n---\nname: second\n---\n: : [ broken\n");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->name, "first");
}

// Messages share one header and list an indented line per problem; found scalars appear in
// backticks, cut to seven characters plus an ellipsis, so maybe-not-at-all becomes maybe-n....
TEST(YamlTest, WrongKindsAreErrorsNamingTheLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"name: x\nsize: {a: 1}\n", "yaml: invalid document:\n  line 2: expected a whole number, found a mapping"},
      {"size: big\n", "yaml: invalid document:\n  line 1: expected a whole number, found `big`"},
      {"flag: maybe-not-at-all\n", "yaml: invalid document:\n  line 1: expected true or false, found `maybe-n...`"},
      {"tags: solo\n", "yaml: invalid document:\n  line 1: expected a list of texts, found `solo`"},
      {"- a\n- b\n", "yaml: invalid document:\n  line 1: expected a mapping (a sample), found a list"},
      {"name: [x]\nsize: [y]\n",
       "yaml: invalid document:\n  line 1: expected text, found a list\n  line 2: expected a whole number, found a "
       "list"},
      {"name: a\nname: b\n", "yaml: invalid document:\n  line 2: mapping key \"name\" already defined at line 1"},
  };
  for (const Case& c : cases) {
    auto s = decode(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.want);
  }
}

TEST(YamlTest, SyntaxErrorsNameTheLine) {
  auto s = decode("name: ok\ntags: [a, b\nsize: 1\n");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("yaml: line ")) << s.error().message();
  s = decode("name: x\n  bad: indent\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "yaml: line 2: mapping values are not allowed in this context");
}

TEST(YamlTest, AliasesResolveButExpansionIsBounded) {
  auto s = decode("base: &t [a, b]\ntags: *t\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
  // Ten levels of ten aliases each would expand to 10^10 scalars, which must be refused as
  // excessive aliasing.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c, ++prev) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  auto r = parseDocument(bomb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");
  EXPECT_FALSE(parseDocument("a: *nowhere\n"));
}

// The alias allowance is counted over the whole document: many small
// expansions add up as one large one does.
TEST(YamlTest, AliasExpansionBeyondTheDocumentsOwnSizeIsRefused) {
  // The anchor is a list of 100 scalars, so each alias adds 101 nodes counting the list itself: 90
  // uses add 9,090 and pass, 250 add 25,250 and fail.
  std::string base = "base: &b [";
  for (int i = 0; i < 100; ++i) base += i ? ", x" : "x";
  base += "]\nuses:\n";
  std::string fits = base, over = base;
  for (int i = 0; i < 90; ++i) fits += "  - *b\n";   // 9,090 nodes added
  for (int i = 0; i < 250; ++i) over += "  - *b\n";  // 25,250
  EXPECT_TRUE(parseDocument(fits));
  auto r = parseDocument(over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");
}

TEST(YamlTest, DeepNestingIsRefusedNamingTheLine) {
  auto indented = [](int depth) {
    std::string text;
    // Each key is indented one space more than the last, so depth n nests n block mappings.
    for (int i = 0; i < depth; ++i) text += std::string(size_t(i), ' ') + "k:\n";
    return text;
  };
  auto dashes = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "- ";
    return text;
  };
  EXPECT_TRUE(parseDocument(indented(990)));
  EXPECT_TRUE(parseDocument(dashes(990) + "x\n"));
  EXPECT_TRUE(parseDocument("a: " + std::string(99, '[') + std::string(99, ']') + "\n"));
  // Brackets inside a block scalar or a quoted string are text, not nesting.
  EXPECT_TRUE(parseDocument("s: |\n  [[[[[[\n  {{{{\nt: \"[[[[[[\"\n"));
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {indented(1001), "yaml: line 1001: nesting deeper than 1000 levels"},
      {"a: 1\nb: " + std::string(2 << 20, '[') + "\n", "yaml: line 2: [] and {} nested deeper than 100 levels"},
      {indented(950) + std::string(950, ' ') + "k: " + std::string(60, '[') + "\n",
       "yaml: line 951: nesting deeper than 1000 levels"},
      {"x:\n" + dashes(1001) + "x\n", "yaml: line 2: nesting deeper than 1000 levels"},
      {"a: &x [" + std::string(100, '[') + "\n", "yaml: line 1: [] and {} nested deeper than 100 levels"},
      {"a: {b: [\n" + std::string(99, '{') + "\n", "yaml: line 2: [] and {} nested deeper than 100 levels"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto doc = parseDocument(c.text);
    ASSERT_FALSE(doc) << c.message;
    EXPECT_EQ(doc.error().message(), c.message);
    // The time bound makes each limit stop parsing early rather than after a long run over deep
    // input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.message;
  }
}

}  // namespace
}  // namespace jev::util::yaml
