/*
 * Tests the JSON helpers: Reader's type errors qualified by path, compact and indented writing in
 * insertion order, the escaping of HTML characters and line separators, the replacement of invalid
 * UTF-8, parse errors worded by the scanner, the nesting limit, finding raw members in text that
 * is not parsed, and appendQuoted matching marshal on random bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/json_reader.h"

namespace jev::util::json {
namespace {

struct Item {
  std::string name;
  int64_t size = 0;
  bool on = false;
};

// Each call names a member and where its value goes. The case with an empty object passes, so
// absent members keep their defaults.
void readItem(Reader& r, Item& item) { r.text("name", item.name).integer("size", item.size).boolean("on", item.on); }

// What a reader says of `text` read as {"items": [...], "tags": [...]}.
std::string readerProblem(const std::string& text) {
  auto doc = parse(text);
  // A parse error is put in parentheses so it cannot be mistaken for a problem the reader found.
  if (!doc) return "(" + doc.error().message() + ")";
  std::vector<Item> items;
  std::vector<std::string> tags;
  // "doc" is the root's name, so it begins every path in the messages, as in doc.items[1].name.
  Reader r(*doc, "doc");
  r.objects("items", items, readItem).texts("tags", tags);
  // value_or("") turns "no problem" into the empty string that the first two cases expect.
  return r.error().value_or("");
}

// null is accepted in place of an array and unknown members such as "other" are ignored.
// 9223372036854775808, one past the largest int64_t, is reported as too large rather than as the
// wrong type.
TEST(JsonReaderTest, SaysWhatWasExpectedAndWhatWasFound) {
  struct Case {
    std::string json, problem;
  } cases[] = {
      {R"({"items":[{"name":"a","size":3,"on":true}],"tags":["x"],"other":{}})", ""},
      {R"({"items":null,"tags":null})", ""},
      {R"([])", "json: doc: expected an object, found an array"},
      {R"({"items":{}})", "json: doc.items: expected an array, found an object"},
      {R"({"items":[{}, {"name":5}]})", "json: doc.items[1].name: expected a string, found a number"},
      {R"({"items":[{"size":"big"}]})", "json: doc.items[0].size: expected a whole number, found a string"},
      {R"({"items":[{"size":1.5}]})", "json: doc.items[0].size: expected a whole number, found a number"},
      {R"({"items":[{"size":9223372036854775808}]})",
       "json: doc.items[0].size: whole number too large: 9223372036854775808"},
      {R"({"items":[{"on":"yes"}]})", "json: doc.items[0].on: expected true or false, found a string"},
      {R"({"items":[7]})", "json: doc.items[0]: expected an object, found a number"},
      {R"({"tags":"x"})", "json: doc.tags: expected an array of strings, found a string"},
      {R"({"tags":["x",false]})", "json: doc.tags[1]: expected a string, found a boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(readerProblem(c.json), c.problem) << c.json;
}

// Members come out in insertion order, so "zeta" comes before "alpha". Empty containers stay on
// one line as {} and [] even in the indented layout.
TEST(JsonTest, IndentedLayoutKeepsKeyOrder) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = Json::array();
  j["list"] = Json::array({"a", "b"});
  j["empty"] = Json::object();
  j["none"] = nullptr;
  EXPECT_EQ(marshalIndent(j),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [],\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": null\n"
            "}");
  EXPECT_EQ(marshal(j), R"({"zeta":1,"alpha":[],"list":["a","b"],"empty":{},"none":null})");
}

TEST(JsonTest, EscapesHtmlCharactersAndLineSeparators) {
  Json j = {{"<key>", "a & b > c < d \xE2\x80\xA8 \xE2\x80\xA9"}};
  EXPECT_EQ(marshal(j), R"({"\u003ckey\u003e":"a \u0026 b \u003e c \u003c d \u2028 \u2029"})");
}

TEST(JsonTest, ReplacesInvalidUtf8InsteadOfFailing) {
  Json j = {{"bad", std::string("x\xff"
                                "y")}};
  // The invalid byte is replaced inside the string and marshal still succeeds.
  EXPECT_EQ(marshal(j), "{\"bad\":\"x\xEF\xBF\xBDy\"}");
}

TEST(JsonTest, ParseReportsMalformedInput) {
  auto ok = parse(" {\"a\": [1, 2]} \n");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][1], 2);
  // The faults in the words of the scanner, not of the library underneath.
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"", "json: syntax error at line 1, column 1: unexpected end of input"},
      {"{", "json: syntax error at line 1, column 2: expected a string key"},
      {"{x", "json: syntax error at line 1, column 2: expected a string key"},
      {"{\"a\":}", "json: syntax error at line 1, column 6: unexpected character"},
      {"[1] x", "json: syntax error at line 1, column 5: unexpected character after the value"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(JsonTest, NestingBeyondTheLimitIsRefusedBeforeParsing) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(512)));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse("[\"" + std::string(2000, '[') + "\\\"{\"]"));
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {nested(513), "json: nesting deeper than 512 levels at line 1"},
      {"{\n\"a\": \"[[\",\n\"b\": " + std::string(100000, '[') + "\n",
       "json: nesting deeper than 512 levels at line 3"},
      {"{\"x\":" + nested(1000000) + "}", "json: nesting deeper than 512 levels at line 1"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(errorIs(r.error(), ErrTooDeep));
  }
  auto wide = parse(nested(10000), 10000);
  EXPECT_TRUE(wide) << "the limit is the caller's";
}

TEST(JsonTest, RawMembersAreFoundAsWritten) {
  std::string text = R"( { "a" : [ 1, "}\"" ] , "id": 1.10 , "\u0069d" : -0 , "c": {"id": 3} , "d":"x"} )";
  EXPECT_EQ(rawMember(text, "a"), "[ 1, \"}\\\"\" ]");
  EXPECT_EQ(rawMember(text, "id"), "-0");
  EXPECT_EQ(rawMember(text, "d"), "\"x\"");
  EXPECT_EQ(rawMember(text, "none"), std::nullopt);
  EXPECT_EQ(rawMember("{}", "id"), std::nullopt);
  EXPECT_EQ(compactRaw("[ 1e400 ,\n {\"a b\" : \"<\\\" &\"} ]"), "[1e400,{\"a b\":\"\\u003c\\\" \\u0026\"}]");
}

// appendQuoted writes strings without a tree; it must give the very bytes
// marshal gives, for any bytes at all.
TEST(JsonTest, AppendQuotedMatchesMarshal) {
  // The fixed seed makes the 3000 random strings the same on every run.
  std::mt19937 rng(7);
  // Bytes that matter: escapes, HTML characters, the start bytes of 2-, 3-
  // and 4-byte sequences, continuation bytes, and U+2028's lead bytes.
  static const char kBytes[] = "aZ \"\\/<>&\b\f\n\r\t\x01\x1f\x7f\xc3\xbc\xe2\x80\xa8\xa9\xf0\x9f\x98\x80\xff\xc0";
  // sizeof counts the terminating NUL, so byte 0 is in the alphabet too.
  const std::string alphabet(kBytes, sizeof kBytes);  // the NUL too
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // Lengths run from 0 to 11, so the empty string is tested as well.
    size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    std::string out;
    appendQuoted(out, s);
    // PrintToString shows the failing bytes in escaped form.
    ASSERT_EQ(out, marshal(Json(s))) << ::testing::PrintToString(s);
  }
}

TEST(JsonTest, StringsOrNull) {
  // An empty list gives null, not [].
  EXPECT_TRUE(stringsOrNull({}).is_null());
  EXPECT_EQ(marshal(stringsOrNull({"a"})), R"(["a"])");
}

}  // namespace
}  // namespace jev::util::json
