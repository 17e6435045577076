// Where the catalog and the profiles come from: the working directory's
// folder alone, else the built-in tree with the user's folder of the data
// root laid over it; and the starter catalog compiled into the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "assets/assets.h"
#include "catalog/loader.h"
#include "engine_fixture.h"
#include "profiles/profile.h"

namespace jev::engine {
namespace {

// "id: description" of each item, in order.
template <typename T>
std::vector<std::string> described(const Result<std::vector<T>>& items) {
  std::vector<std::string> out;
  if (!items) return {"error: " + items.error().message()};
  for (const T& item : *items) out.push_back(item.ID + ": " + item.Description);
  return out;
}

std::string toolFile(const std::string& id, const std::string& description) {
  return "id: " + id + "\nname: " + id + "\ndescription: " + description + "\nversions:\n  - version: \"1\"\n";
}

std::string profileFile(const std::string& id, const std::string& description) {
  return "id: " + id + "\nname: " + id + "\ndescription: " + description + "\ntools: [a]\n";
}

// The tree holds views: its texts live as long as the program.
const util::EmbeddedFS& smallTree() {
  static const std::string a = toolFile("a", "built-in a"), b = toolFile("b", "built-in b"),
                           p = profileFile("p", "built-in p"), q = profileFile("q", "built-in q");
  static const util::EmbeddedFS tree(
      {{"catalog/a.yaml", a}, {"catalog/b.yaml", b}, {"profiles/p.yaml", p}, {"profiles/q.yaml", q}});
  return tree;
}

class CatalogSourcesTest : public EngineFixture {
 protected:
  // A fresh engine (catalogs are cached per engine) on the small tree.
  std::unique_ptr<Engine> make(const util::EmbeddedFS& tree = smallTree()) {
    auto e = Engine::New({[&](Config& c) {
      c.Logger = log;
      c.EmbeddedCatalog = &tree;
      c.EmbeddedProfiles = &tree;
    }});
    EXPECT_TRUE(e) << e.error().message();
    return e ? std::move(*e) : nullptr;
  }
};

TEST_F(CatalogSourcesTest, TheUsersFolderReplacesBuiltInItemsByIDAndAddsTheOthers) {
  auto e = make();
  EXPECT_EQ(described(e->Catalog()), (std::vector<std::string>{"a: built-in a", "b: built-in b"}))
      << "no user folder is no error";
  EXPECT_EQ(e->CatalogPlaces(), (std::vector<std::string>{"the built-in catalog", root + "/catalog"}));
  EXPECT_EQ(e->ProfilePlaces(), (std::vector<std::string>{"the built-in profiles", root + "/profiles"}));

  t.write("home/.jev/catalog/z-new.yaml", toolFile("new", "mine"));
  t.write("home/.jev/catalog/sub/a.yaml", toolFile("a", "my a"));
  t.write("home/.jev/profiles/q.yaml", profileFile("q", "my q"));
  t.write("home/.jev/profiles/r.yaml", profileFile("r", "my r"));
  e = make();
  EXPECT_EQ(described(e->Catalog()), (std::vector<std::string>{"a: my a", "b: built-in b", "new: mine"}))
      << "in place, then appended in walk order";
  EXPECT_EQ(described(e->Profiles()), (std::vector<std::string>{"p: built-in p", "q: my q", "r: my r"}));
}

// The parsed trees are cached under the data root; an engine that reads
// them from there sees the same overlay, and an edit is seen at once.
TEST_F(CatalogSourcesTest, TheOverlayComesThroughTheCache) {
  t.write("home/.jev/catalog/sub/a.yaml", toolFile("a", "my a"));
  t.write("home/.jev/profiles/q.yaml", profileFile("q", "my q"));
  const std::vector<std::string> tools = {"a: my a", "b: built-in b"}, profiles = {"p: built-in p", "q: my q"};
  EXPECT_EQ(described(make()->Catalog()), tools);
  EXPECT_EQ(described(make()->Profiles()), profiles);
  size_t cached = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/cache")) {
    // Written well after the files, so the next engine trusts them.
    struct timespec later[2];
    ::clock_gettime(CLOCK_REALTIME, &later[0]);
    later[0].tv_sec += 10;
    later[1] = later[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), later, 0), 0);
    ++cached;
  }
  EXPECT_EQ(cached, 4u) << "the built-in and the user's trees of tools and of profiles";
  EXPECT_EQ(described(make()->Catalog()), tools);
  EXPECT_EQ(described(make()->Profiles()), profiles);
  t.write("home/.jev/catalog/sub/a.yaml", toolFile("a", "my new a"));
  EXPECT_EQ(described(make()->Catalog()), (std::vector<std::string>{"a: my new a", "b: built-in b"}));
}

// A folder that is a link (dotfiles kept in a repository) is read where it
// leads, and the log says so; a link to nothing is logged and read as none.
TEST_F(CatalogSourcesTest, AFolderThatIsALinkIsFollowed) {
  t.write("repo/catalog/a.yaml", toolFile("a", "linked a"));
  std::string kept = std::filesystem::canonical(t.sub("repo")).string();
  auto logText = [&] {
    std::string all;
    for (const std::string& line : log->lines()) all += line + "\n";
    return all;
  };
  t.write("repo/profiles/r.yaml", profileFile("r", "linked r"));
  std::filesystem::create_directories(root);
  std::filesystem::create_directory_symlink(kept + "/catalog", root + "/catalog");
  std::filesystem::create_directory_symlink("../../repo/profiles", root + "/profiles");  // relative
  auto e = make();
  EXPECT_EQ(described(e->Catalog()), (std::vector<std::string>{"a: linked a", "b: built-in b"}));
  EXPECT_EQ(described(e->Profiles()), (std::vector<std::string>{"p: built-in p", "q: built-in q", "r: linked r"}));
  EXPECT_TRUE(logged(root + "/catalog is a link: reading " + kept + "/catalog")) << logText();
  EXPECT_TRUE(logged(root + "/profiles is a link: reading " + kept + "/profiles")) << logText();

  std::filesystem::remove(root + "/catalog");
  std::filesystem::create_directory_symlink(t.sub("gone"), root + "/catalog");
  EXPECT_EQ(described(make()->Catalog()), (std::vector<std::string>{"a: built-in a", "b: built-in b"}));
  EXPECT_NE(logText().find(root + "/catalog is a link to " + t.sub("gone") + ", which cannot be read: "),
            std::string::npos)
      << logText();

  // The working directory's folder alike.
  std::filesystem::create_directory_symlink(kept + "/catalog", work + "/catalog");
  EXPECT_EQ(described(make()->Catalog()), (std::vector<std::string>{"a: linked a"}));
  EXPECT_TRUE(logged("catalog is a link: reading " + kept + "/catalog")) << logText();
}

TEST_F(CatalogSourcesTest, AWorkingDirectoryFolderIsUsedAlone) {
  t.write("home/.jev/catalog/a.yaml", toolFile("a", "my a"));
  t.write("home/.jev/profiles/p.yaml", profileFile("p", "my p"));
  t.write("work/catalog/c.yaml", toolFile("c", "course c"));
  t.mkdir("work/profiles");
  auto e = make();
  EXPECT_EQ(described(e->Catalog()), (std::vector<std::string>{"c: course c"}));
  EXPECT_EQ(described(e->Profiles()), (std::vector<std::string>{}));
  EXPECT_EQ(e->CatalogPlaces(), (std::vector<std::string>{"./catalog"}));
  EXPECT_EQ(e->ProfilePlaces(), (std::vector<std::string>{"./profiles"}));
}

// A broken user file fails the whole load, worded as a broken file of the
// working directory is.
TEST_F(CatalogSourcesTest, ABrokenUserFileFailsLikeAWorkingDirectoryFile) {
  struct Case {
    std::string folder, content, message;  // "@" stands for the file's path
  } cases[] = {
      {"catalog", "id: Bad\nname: B\n",
       "engine: load catalog: parse @: tool id \"Bad\": must match ^[a-z0-9][a-z0-9-]*$ (lowercase, no spaces)"},
      {"profiles", "name: no id\n", "engine: load profiles: profiles: @: missing required field 'id'"},
  };
  for (const Case& c : cases) {
    for (std::string base : {"home/.jev", "work"}) {
      std::string file = t.write(base + "/" + c.folder + "/bad.yaml", c.content);
      // The working directory's folder is walked by its relative name.
      std::string message = c.message;
      message.replace(message.find('@'), 1, base == "work" ? c.folder + "/bad.yaml" : file);
      auto e = make();
      auto got = c.folder == "catalog" ? described(e->Catalog()) : described(e->Profiles());
      EXPECT_EQ(got, std::vector<std::string>{"error: " + message}) << base;
      std::filesystem::remove_all(t.sub(base + "/" + c.folder));
    }
  }
  t.write("home/.jev/catalog/one.yaml", toolFile("x", "one"));
  t.write("home/.jev/catalog/two.yaml", toolFile("x", "two"));
  EXPECT_EQ(described(make()->Catalog()),
            std::vector<std::string>{"error: engine: load catalog: duplicate tool id \"x\": defined in both " + root +
                                     "/catalog/one.yaml and " + root + "/catalog/two.yaml"});
}

TEST_F(CatalogSourcesTest, ABubbleReadsItsOwnDataRoot) {
  t.write("home/.jev/catalog/mine.yaml", toolFile("mine", "the user's"));
  std::string bubbleRoot = t.mkdir("bubble");
  test::EnvGuard restore{"JEV_HOME", root};
  auto bubble = Engine::NewBubble(bubbleRoot, {[&](Config& c) {
                                    c.Logger = log;
                                    c.EmbeddedCatalog = &smallTree();
                                  }});
  ASSERT_TRUE(bubble) << bubble.error().message();
  EXPECT_EQ(described((*bubble)->Catalog()), (std::vector<std::string>{"a: built-in a", "b: built-in b"}));
  EXPECT_EQ((*bubble)->CatalogPlaces(), (std::vector<std::string>{"the built-in catalog", bubbleRoot + "/catalog"}));
}

// The starter catalog and profiles compiled into the program.
TEST(StarterCatalogTest, EveryToolAndProfileValidatesAndProfilesNameTools) {
  auto tools = catalog::LoadToolsFromFS(assets::tree(), "catalog");  // validates, refuses duplicate ids
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_GE(tools->size(), 60u);
  std::set<std::string> ids;
  for (const catalog::Tool& tool : *tools) {
    ids.insert(tool.ID);
    EXPECT_FALSE(tool.Category.empty()) << tool.ID;
    EXPECT_FALSE(tool.Tags.empty()) << tool.ID;
    EXPECT_FALSE(tool.Description.empty()) << tool.ID;
    EXPECT_EQ(tool.Description.find('\n'), std::string::npos) << tool.ID << ": one line";
    for (const catalog::ToolVersion& each : tool.Versions) {
      // Profiles pin by the major number: the version's first number, 0 for 0.x.
      EXPECT_EQ(std::to_string(each.MajorVersion), each.Version.substr(0, each.Version.find_first_not_of("0123456789")))
          << tool.ID << " " << each.Version;
    }
    const catalog::ToolVersion* v = tool.GetDefaultVersion();
    ASSERT_NE(v, nullptr) << tool.ID;
    // Debian's epoch and revision are no part of the version text.
    EXPECT_EQ(v->Version.find_first_of(":-"), std::string::npos) << tool.ID << " " << v->Version;
    // It installs on Linux: a verified download (release_facts_test checks
    // each against its sources) or a package manager's package.
    EXPECT_FALSE(v->MethodsForPlatform("linux-amd64", false).empty() &&
                 v->MethodsForPlatform("linux-arm64", false).empty())
        << tool.ID;
    for (const catalog::InstallMethod& m : v->InstallMethods) {
      EXPECT_FALSE(m.BinaryName.empty()) << tool.ID << " " << m.Type;
      if (m.Type == "http") {
        EXPECT_FALSE(m.SHA256.empty()) << tool.ID << ": a download without a digest";
      } else {
        EXPECT_FALSE(m.Package.empty()) << tool.ID << " " << m.Type;
      }
    }
  }

  auto profiles = profiles::LoadProfilesFromFS(assets::tree(), "profiles");
  ASSERT_TRUE(profiles) << profiles.error().message();
  EXPECT_GE(profiles->size(), 5u);
  std::set<std::string> profileIDs;
  for (const profiles::Profile& p : *profiles) {
    EXPECT_TRUE(profileIDs.insert(p.ID).second) << "duplicate profile " << p.ID;
    EXPECT_FALSE(p.Name.empty() || p.Description.empty()) << p.ID;
    EXPECT_FALSE(p.AllToolIDs().empty()) << p.ID;
    for (const std::string& id : p.AllToolIDs()) EXPECT_TRUE(ids.contains(id)) << p.ID << " names " << id;
  }
}

}  // namespace
}  // namespace jev::engine
