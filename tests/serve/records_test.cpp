// Every record with a field table keeps its values through each form: random
// records -> JSON -> record -> the same JSON, and the same JSON read as YAML
// (JSON's indented form is a YAML flow document) -> the same record.
#include <gtest/gtest.h>

#include "catalog/loader.h"
#include "catalog/tool.h"
#include "dotfiles/dotfile.h"
#include "engine/engine.h"
#include "metadata/store.h"
#include "profiles/profile.h"
#include "random_records.h"
#include "serve/decode.h"
#include "util/fields_json.h"
#include "util/fields_yaml.h"

namespace jev {
namespace {

using util::json::Json;

// The number of random records each typed test tries per type. The seeds are fixed, so every run
// draws the same records.
constexpr int kRounds = 150;

// An empty fixture that lets TYPED_TEST run once per record type.
template <typename T>
class RecordForms : public ::testing::Test {};

using AllRecords =
    ::testing::Types<catalog::Binary, catalog::InstallMethod, catalog::ToolVersion, catalog::Tool, profiles::ToolRef,
                     profiles::Profile, dotfiles::FileMapping, dotfiles::Dotfile, metadata::InstalledTool,
                     metadata::State, engine::UpdateStatus, engine::ScannedDotfileConfig, engine::DotfileScanResult,
                     engine::DoctorCheck, engine::DoctorReport>;
TYPED_TEST_SUITE(RecordForms, AllRecords);

TYPED_TEST(RecordForms, JsonGivesBackTheSameJson) {
  // A fixed seed makes a failing record reproducible.
  testing::RandomRecords random(20261217);
  for (int i = 0; i < kRounds; ++i) {
    TypeParam record = random.make<TypeParam>();
    // The record's JSON, written once, is the reference text that every later form is compared
    // against.
    std::string sent = util::json::marshal(toJson(record));
    auto parsed = util::json::parse(sent);
    ASSERT_TRUE(parsed) << sent;
    TypeParam back{};
    // "params" is the root name the reader puts at the start of error paths, as in "json:
    // params.id: ...".
    util::json::Reader reader(*parsed, "params");
    util::records::read(reader, back);
    // The reader keeps its first problem rather than throwing, so errors have to be checked
    // explicitly after read.
    ASSERT_FALSE(reader.error()) << *reader.error();
    // Compares texts, not records, so any field lost or altered by reading changes the written
    // JSON.
    ASSERT_EQ(util::json::marshal(toJson(back)), sent);
  }
}

template <typename T>
class YamlRecords : public ::testing::Test {};

using YamlRecordTypes =
    ::testing::Types<catalog::Binary, catalog::InstallMethod, catalog::ToolVersion, catalog::Tool, profiles::ToolRef,
                     profiles::Profile, dotfiles::FileMapping, dotfiles::Dotfile>;
// Only the catalog, profile and dotfile records take part here. The rest of AllRecords is covered
// by the JSON test alone.
TYPED_TEST_SUITE(YamlRecords, YamlRecordTypes);

TYPED_TEST(YamlRecords, YamlGivesTheSameJson) {
  testing::RandomRecords random(4242);
  for (int i = 0; i < kRounds; ++i) {
    // Random records are generated from their own seed, independent of the JSON test's sequence.
    Json expected = toJson(random.make<TypeParam>());
    // The indented JSON is handed to the YAML parser unchanged.
    std::string yaml = util::json::marshalIndent(expected);
    auto doc = util::yaml::parseDocument(yaml);
    ASSERT_TRUE(doc) << doc.error().message() << "\n" << yaml;
    TypeParam back{};
    util::yaml::Decoder d;
    // The decoder collects problems, so the outcome is only known once finish() is called.
    util::records::decode(d, doc->root(), back);
    // finish() is called a second time only to build the message when the assertion fails.
    ASSERT_TRUE(d.finish()) << d.finish().error().message() << "\n" << yaml;
    // Both sides are written by toJson, so the comparison covers every field the record's JSON
    // carries.
    ASSERT_EQ(util::json::marshal(toJson(back)), util::json::marshal(expected)) << yaml;
  }
}

// The service's readers are the table's: a wrong member is named by its
// key and place, and a record holds what the JSON gave.
TEST(RecordReaders, ReadToolNamesTheWrongMember) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"id":"rg","versions":[{"version":"14","binaries":{"linux-amd64":{"size":12}}}]})", nullptr},
      {R"({"id":7})", "json: params.id: expected a string, found a number"},
      {R"({"tags":"x"})", "json: params.tags: expected an array of strings, found a string"},
      {R"({"versions":[{"major_version":1.5}]})",
       "json: params.versions[0].major_version: expected a whole number, found a number"},
      {R"({"versions":[{"binaries":{"linux-amd64":{"url":false}}}]})",
       "json: params.versions[0].binaries[\"linux-amd64\"].url: expected a string, found a boolean"},
      {R"({"versions":[{"install_methods":[{"platforms":[1]}]}]})",
       "json: params.versions[0].install_methods[0].platforms[0]: expected a string, found a number"},
  };
  // Each case parses a fresh Tool from valid JSON text. Only the shapes inside it are wrong.
  for (const Case& c : cases) {
    auto parsed = util::json::parse(c.json);
    ASSERT_TRUE(parsed);
    catalog::Tool tool;
    util::json::Reader reader(*parsed, "params");
    serve::readTool(reader, tool);
    if (c.error == nullptr) {
      ASSERT_FALSE(reader.error()) << *reader.error();
      // In the one readable case, the binary under "linux-amd64" must come through with size 12.
      ASSERT_EQ(tool.Versions.size(), 1u);
      EXPECT_EQ(tool.Versions[0].Binaries.at("linux-amd64").Size, 12);
    } else {
      ASSERT_TRUE(reader.error()) << c.json;
      // The message must match exactly. The path names each step, with array indexes in brackets
      // and map keys quoted, e.g. params.versions[0].binaries["linux-amd64"].url.
      EXPECT_EQ(*reader.error(), c.error);
    }
  }
}

// Each record's YAML decoder names what it expected in the record's words.
TEST(RecordDecoders, WrongKindsAreNamedInTheRecordsWords) {
  // Each case pairs a malformed document with the phrase its error must contain. Mappings are
  // named with an article and the record's name, scalars are shown quoted in backticks, and lists
  // and mappings are named by kind.
  struct Case {
    const char* yaml;
    const char* problem;
  } cases[] = {
      {"- a\n", "expected a mapping (a tool), found a list"},
      {"id: a\nversions: 3\n", "expected a list of versions, found `3`"},
      {"versions:\n  - 3\n", "expected a mapping (a version), found `3`"},
      {"versions:\n  - binaries: []\n", "expected a mapping of platforms to binaries, found a list"},
      {"versions:\n  - binaries:\n      linux-amd64: x\n", "expected a mapping (a binary), found `x`"},
      {"versions:\n  - install_methods: {}\n", "expected a list of install methods, found a mapping"},
      {"versions:\n  - install_methods: [x]\n", "expected a mapping (an install method), found `x`"},
      {"versions:\n  - install_methods:\n      - type: [http]\n", "expected text (a method type), found a list"},
      {"versions:\n  - install_methods:\n      - platforms: linux\n", "expected a list of platforms, found `linux`"},
      {"versions:\n  - install_methods:\n      - platforms: [[a]]\n", "expected text (a platform), found a list"},
      {"versions:\n  - install_methods:\n      - data_dirs: d\n", "expected a list of texts, found `d`"},
      {"tags: [a, {b: c}]\n", "expected text, found a mapping"},
  };
  // Uses find rather than equality, so the message may carry more text around the problem.
  for (const Case& c : cases) {
    auto tool = catalog::parseTool(c.yaml);
    ASSERT_FALSE(tool) << c.yaml;
    EXPECT_NE(tool.error().message().find(c.problem), std::string::npos) << tool.error().message();
  }
  // The same checks for profiles and dotfiles: a wrong item in a list, a non-list where a list
  // belongs, and a list as the whole document.
  auto profile = profiles::parseProfile("tool_refs: [x]\n");
  ASSERT_FALSE(profile);
  EXPECT_NE(profile.error().message().find("expected a mapping (a tool reference), found `x`"), std::string::npos);
  profile = profiles::parseProfile("tool_refs: x\n");
  ASSERT_FALSE(profile);
  EXPECT_NE(profile.error().message().find("expected a list of tool references, found `x`"), std::string::npos);
  auto dotfile = dotfiles::parseDotfile("mappings: [x]\n");
  ASSERT_FALSE(dotfile);
  EXPECT_NE(dotfile.error().message().find("expected a mapping (a file mapping), found `x`"), std::string::npos);
  dotfile = dotfiles::parseDotfile("[]\n");
  ASSERT_FALSE(dotfile);
  EXPECT_NE(dotfile.error().message().find("expected a mapping (a dotfile), found a list"), std::string::npos);
}

// The records no other test writes out keep their keys, order and empty
// forms (the round trips above would pass with a misspelt key).
TEST(RecordWriters, ScanResultKeysAsSent) {
  // The second config sets only its name, so the expected text shows the empty-string and false
  // forms the other keys take.
  engine::DotfileScanResult r{
      .RepoDir = "/r",
      .Configs = {
          {.Name = "vim", .Source = ".vimrc", .Target = "~/.vimrc", .MergeStrategy = "replace", .IsScript = true},
          {.Name = "git"}}};
  // Pins the key order: repo_dir before configs, then name, source, target, merge_strategy and
  // is_script in each config.
  EXPECT_EQ(util::json::marshal(toJson(r)),
            R"({"repo_dir":"/r","configs":[{"name":"vim","source":".vimrc","target":"~/.vimrc",)"
            R"("merge_strategy":"replace","is_script":true},)"
            R"({"name":"git","source":"","target":"","merge_strategy":"","is_script":false}]})");
}

}  // namespace
}  // namespace jev
