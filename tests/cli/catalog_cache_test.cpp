// The parsed-catalog cache seen from the command line: a warm run prints
// exactly what a cold one does, and an edit still shows at once.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "jev_test.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

std::string toolFile(const std::string& id, const std::string& description) {
  return "id: " + id + "\nname: " + id + "\ndescription: " + description +
         "\nversions:\n  - version: \"1.0\"\n    install_methods:\n      - type: apt\n        platforms: "
         "[linux-amd64]\n        package: " +
         id + "\n";
}

class CatalogCacheTest : public JevTest {
 protected:
  std::string cacheDir() { return dir.sub("home/.jev/cache"); }

  // Makes the cache look written well after the catalog files, so the next
  // run may trust it without waiting out the 2 s of doubt.
  size_t ageCache() {
    size_t n = 0;
    if (!fs::exists(cacheDir())) return n;
    for (const auto& e : fs::directory_iterator(cacheDir())) {
      struct timespec later[2];
      ::clock_gettime(CLOCK_REALTIME, &later[0]);
      later[0].tv_sec += 10;
      later[1] = later[0];
      EXPECT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), later, 0), 0);
      ++n;
    }
    return n;
  }
};

TEST_F(CatalogCacheTest, ListAllIsTheSameColdAndWarmWithTheUsersFolderLaidOver) {
  dir.write("home/.jev/catalog/nmap.yaml", toolFile("nmap", "the user's nmap"));
  dir.write("home/.jev/catalog/mine.yaml", toolFile("mine", "the user's own"));
  RunResult cold = jev({"list", "--all"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  EXPECT_NE(cold.out.find("the user's nmap"), std::string::npos) << cold.out;
  EXPECT_EQ(ageCache(), 2u) << "the built-in tree and the user's folder";
  RunResult warm = jev({"list", "--all"});
  EXPECT_EQ(warm.out, cold.out);

  dir.write("home/.jev/catalog/mine.yaml", toolFile("mine", "edited"));
  ageCache();
  RunResult edited = jev({"list", "--all"});
  EXPECT_NE(edited.out.find("edited"), std::string::npos) << edited.out;
}

TEST_F(CatalogCacheTest, TheWorkingDirectorysFolderAndABrokenFile) {
  dir.write("work/catalog/a.yaml", toolFile("a", "first"));
  dir.write("work/catalog/b.yaml", toolFile("b", "second"));
  RunResult cold = jev({"list", "--all"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  ageCache();
  EXPECT_EQ(jev({"list", "--all"}).out, cold.out);

  dir.write("work/catalog/b.yaml", "id: [broken");
  RunResult broken = jev({"list", "--all"});
  EXPECT_NE(broken.code, 0);
  ageCache();
  RunResult again = jev({"list", "--all"});
  EXPECT_EQ(again.code, broken.code);
  // The log lines before it carry the time: the error is the last line.
  auto lastLine = [](const std::string& s) { return s.substr(s.rfind('\n', s.size() - 2) + 1); };
  EXPECT_NE(lastLine(broken.err).find("b.yaml"), std::string::npos) << broken.err;
  EXPECT_EQ(lastLine(again.err), lastLine(broken.err));
}

}  // namespace
}  // namespace jev::test
