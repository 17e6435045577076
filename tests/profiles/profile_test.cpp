/*
 * Tests Profile parsing and lookup, and the loaders that read profiles from a directory or an
 * embedded file tree. Lookup resolves a course code against ids and course codes in list order,
 * and tool references fall back to plain ids. Loading walks files in a set order, skips some
 * names, keeps duplicate ids and enforces the tool id rule; each error names its source, with
 * "embedded" marking files from the embedded tree. The JSON output always writes a few keys and
 * omits the rest when empty.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "profiles/profile.h"
#include "support.h"
#include "util/json.h"

namespace jev::profiles {
namespace {

using test::TempDir;

// A parse failure is recorded as a test failure, and a default Profile is returned so the test can
// go on.
Profile parse(const std::string& yaml) {
  auto p = parseProfile(yaml);
  EXPECT_TRUE(p) << p.error().message();
  return p.value_or(Profile{});
}

TEST(ProfileTest, AllToolIDsAndToolRefs) {
  // AllToolIDs lists tools and then tool_ref ids, keeping first occurrences: nmap, curl, the
  // second nmap dropped, curl from the refs dropped, then jq.
  Profile p = parse("id: net\ntools: [nmap, curl, nmap]\ntool_refs: [{id: curl, major_version: 8}, {id: jq}]\n");
  EXPECT_EQ(p.AllToolIDs(), (std::vector<std::string>{"nmap", "curl", "jq"}));
  // An id with no tool_ref gets a ref carrying that id and major version 0; this holds even for
  // ids not in the profile at all.
  EXPECT_EQ(p.GetToolRef("nmap").MajorVersion, 0);
  EXPECT_EQ(p.GetToolRef("nmap").ID, "nmap");
  EXPECT_EQ(p.GetToolRef("curl").MajorVersion, 8);
  EXPECT_EQ(p.GetToolRef("absent").ID, "absent");
}

TEST(ProfileTest, FindByCourseCode) {
  std::vector<Profile> profiles = {parse("id: first\n"), parse("id: sec\ncourse_code: KTX407BR2C\n"),
                                   parse("id: ktx407br2c\n"), parse("id: Web-101\n")};
  struct Case {
    const char* code;
    const char* wantID;  // nullptr: none
  } cases[] = {
      {"  ktx407br2c ", "sec"}, {"KTX407BR2C", "sec"}, {"web-101", "Web-101"}, {"", nullptr},
      {"   ", nullptr},         {"nothing", nullptr},
  };
  for (const Case& c : cases) {
    // "ktx407br2c" yields sec, whose course code comes earlier in the list than the profile whose
    // id matches; the first profile matching either way wins.
    const Profile* found = FindByCourseCode(profiles, c.code);
    if (c.wantID == nullptr) {
      EXPECT_EQ(found, nullptr) << c.code;
    } else {
      ASSERT_NE(found, nullptr) << c.code;
      EXPECT_EQ(found->ID, c.wantID);
      // The returned pointer points into the caller's vector, not at a copy.
      EXPECT_GE(found, profiles.data()) << "refers into the given list";
    }
  }
  // An earlier profile whose id matches wins over a later course code.
  std::vector<Profile> order = {parse("id: abc\n"), parse("id: other\ncourse_code: ABC\n")};
  EXPECT_EQ(FindByCourseCode(order, "abc")->ID, "abc");
}

TEST(LoadProfilesTest, WalkOrderSelectionAndNoDuplicateCheck) {
  TempDir t;
  // a/x.yaml is read before b.yaml, and both profiles with id dup are kept.
  t.write("profiles/b.yaml", "id: dup\nname: second\n");
  t.write("profiles/a/x.yaml", "id: dup\nname: first\n");
  // example.yaml, _draft.yaml and notes.yml are skipped, so their bad content does not fail the
  // load.
  t.write("profiles/example.yaml", "not: [valid");
  t.write("profiles/_draft.yaml", "name: no id");
  t.write("profiles/notes.yml", "x");
  auto loaded = LoadProfilesFromDir(t.sub("profiles"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].Name, "first");
  EXPECT_EQ((*loaded)[1].Name, "second");
}

// Profile ids follow the tool id rule: one that a shell or terminal would
// read as more than a word stops the load, as a bad tool id does.
TEST(LoadProfilesTest, IdsFollowTheToolIdRule) {
  // Written as YAML values, these are a blank id, a backtick command, an uppercase id, a leading
  // hyphen, an underscore, a space and control characters; each breaks ^[a-z0-9][a-z0-9-]*$.
  for (std::string id : {"'  '", "'zz`touch x`'", "Web-101", "-a", "a_b", "'a b'", "\"\\e]0;x\\a\""}) {
    TempDir t;
    std::string path = t.write("profiles/p.yaml", "id: " + id + "\n");
    auto loaded = LoadProfilesFromDir(t.sub("profiles"));
    ASSERT_FALSE(loaded) << id;
    EXPECT_TRUE(loaded.error().message().starts_with("profiles: " + path + ": profile id \""))
        << loaded.error().message();
    EXPECT_TRUE(loaded.error().message().ends_with(": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"));
  }
  util::EmbeddedFS fsys(std::vector<util::EmbeddedFile>{{"profiles/p.yaml", "id: Bad\n"}});
  EXPECT_EQ(LoadProfilesFromFS(fsys, "profiles").error().message(),
            "profiles: embedded profiles/p.yaml: profile id \"Bad\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no "
            "spaces)");
}

TEST(LoadProfilesTest, ErrorTexts) {
  TempDir t;
  std::string path = t.write("profiles/p.yaml", "name: no id\n");
  EXPECT_EQ(LoadProfilesFromDir(t.sub("profiles")).error().message(),
            "profiles: " + path + ": missing required field 'id'");
  // A type error is wrapped with "load" and reports the YAML line.
  t.write("profiles/p.yaml", "id: x\ntool_refs: [{id: a, major_version: many}]\n");
  EXPECT_EQ(LoadProfilesFromDir(t.sub("profiles")).error().message(),
            "profiles: load " + path + ": yaml: invalid document:\n  line 2: expected a whole number, found `many`");
  // A 1 MiB description pushes the file past the size limit before any parsing.
  t.write("profiles/p.yaml", "id: x\ndescription: " + std::string(1 << 20, 'd') + "\n");
  EXPECT_EQ(LoadProfilesFromDir(t.sub("profiles")).error().message(),
            "profiles: load " + path + ": read " + path + ": file exceeds the 1 MiB limit");
  // A missing directory gives the bare lstat error, with no profiles prefix.
  EXPECT_EQ(LoadProfilesFromDir(t.sub("missing")).error().message(),
            "lstat " + t.sub("missing") + ": no such file or directory");

  // b.yaml's missing id is reported, not c.yaml's syntax error, so loading stops at the first
  // failing file.
  util::EmbeddedFS fsys(
      {{"profiles/a.yaml", "id: a\n"}, {"profiles/b.yaml", "name: b\n"}, {"profiles/c.yaml", "id: [\n"}});
  EXPECT_EQ(LoadProfilesFromFS(fsys, "profiles").error().message(),
            "profiles: embedded profiles/b.yaml: missing required field 'id'");
  util::EmbeddedFS broken(std::vector<util::EmbeddedFile>{{"profiles/c.yaml", "id: [\n"}});
  // The syntax error carries a "parse" prefix; the line number that follows is not pinned.
  EXPECT_TRUE(LoadProfilesFromFS(broken, "profiles")
                  .error()
                  .message()
                  .starts_with("profiles: parse embedded profiles/c.yaml: yaml: line "));
  // The profiles built into the assets must load without error.
  auto builtIn = LoadProfilesFromFS(assets::tree(), "profiles");
  EXPECT_TRUE(builtIn) << builtIn.error().message();
}

TEST(ProfileJsonTest, OmittedKeys) {
  // A minimal profile still writes id, name, description and installed; every other key is omitted
  // when empty.
  EXPECT_EQ(util::json::marshal(toJson(parse("id: p\n"))),
            R"({"id":"p","name":"","description":"","installed":false})");
  Profile full = parse(
      "id: p\nname: P\ndescription: d\ncategory: c\ncourse_code: CC\ntools: [a]\ntool_refs: [{id: b, major_version: "
      "2}, {id: c}]\ndotfiles: [dots]\nversion: '1'\n");
  // A tool_ref without a major version omits that key rather than writing 0.
  EXPECT_EQ(util::json::marshal(toJson(full)),
            R"({"id":"p","name":"P","description":"d","category":"c","course_code":"CC","tools":["a"],)"
            R"("tool_refs":[{"id":"b","major_version":2},{"id":"c"}],"dotfiles":["dots"],"version":"1",)"
            R"("installed":false})");
}

}  // namespace
}  // namespace jev::profiles
