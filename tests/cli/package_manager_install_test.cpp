// Tools whose catalog entry offers only a package manager, installed through
// the whole program: a stand-in apt, and the real pip with a local wheel.
#include <gtest/gtest.h>

#include <filesystem>

#include "jev_test.h"
#include "util/process.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

TEST_F(JevTest, AnAptOnlyToolInstallsAsAWrapper) {
  std::string fakes = dir.mkdir("fakes"), sysbin = dir.mkdir("sysbin");
  const std::string standIn = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>" + dir.sub("calls.log") +
                              "\n[ \"$(basename \"$0\")\" = sudo ] && exec \"$@\"\n" +
                              "printf '#!/bin/sh\\necho system htop\\n' >" + sysbin + "/htop\nchmod 755 " + sysbin +
                              "/htop\n";
  for (const char* name : {"apt-get", "sudo"}) dir.write(std::string("fakes/") + name, standIn, 0755);
  dir.write("work/catalog/htop.yaml",
            "id: htop\nname: htop\nversions:\n  - version: \"3.2\"\n    install_methods:\n"
            "      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n        package: htop\n");
  std::map<std::string, std::optional<std::string>> env = {{"PATH", fakes + ":" + sysbin + ":/usr/bin:/bin"}};
  RunResult r = jev({"install", "htop"}, env);
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.out,
            "  \xE2\x9C\x93 htop@3.2 installed\n  Linked: htop\n"
            "Added ~/.jev/bin to PATH in ~/.profile; open a new terminal or run: . ~/.profile\n");
  EXPECT_EQ(readFileOrEmpty(dir.sub("calls.log")),
            (::geteuid() == 0 ? "" : "sudo apt-get install -y htop\n") + std::string("apt-get install -y htop\n"));
  std::string root = dir.sub("home/.jev");
  EXPECT_EQ(run(root + "/bin/htop", {}).out, "system htop\n");
  EXPECT_EQ(readFileOrEmpty(root + "/tools/htop/3.2/bin/htop"), "#!/bin/sh\nexec " + sysbin + "/htop \"$@\"\n");
  EXPECT_NE(readFileOrEmpty(root + "/metadata/installed.json").find("\"method\": \"apt\""), std::string::npos);

  // Without apt-get the method is passed over and the reasons say why.
  RunResult none = jev({"install", "htop@3.2"}, {{"PATH", "/nonexistent"}, {"JEV_HOME", dir.sub("other/.jev")}});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("  apt: prerequisites not installed"), std::string::npos) << none.err;
}

// The real pip, offline: a wheel made here, installed with the command line
// the pip backend runs, then run through the data root's bin.
TEST_F(JevTest, TheRealPipInstallsALocalWheel) {
  auto pip = util::process::lookPath("pip3");
  auto python = util::process::lookPath("python3");
  if (!pip || !python) GTEST_SKIP() << "no pip3 or python3 on this machine";
  std::string wheel = dir.sub("hellojev-1.0-py3-none-any.whl");
  RunResult made = run(*python, {"-c", R"(
import sys, zipfile
files = {
    "hellojev/__init__.py": "def main():\n    print('hello from pip')\n",
    "hellojev/__main__.py": "from hellojev import main\nmain()\n",
    "hellojev-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: hellojev\nVersion: 1.0\n",
    "hellojev-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: jev-test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
files["hellojev-1.0.dist-info/RECORD"] = "".join(k + ",,\n" for k in files) + "hellojev-1.0.dist-info/RECORD,,\n"
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, text in files.items():
        z.writestr(name, text)
)",
                                 wheel});
  ASSERT_EQ(made.code, 0) << made.err;
  dir.write("work/catalog/hellojev.yaml",
            "id: hellojev\nname: hello\nversions:\n  - version: \"1.0\"\n    install_methods:\n"
            "      - type: pip\n        platforms: [linux-amd64, linux-arm64]\n        package: " +
                wheel + "\n");
  std::string path =
      fs::path(*pip).parent_path().string() + ":" + fs::path(*python).parent_path().string() + ":/usr/bin:/bin";
  std::map<std::string, std::optional<std::string>> env = {
      {"PATH", path}, {"PIP_NO_INDEX", "1"}, {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
  if (const char* pyenv = std::getenv("PYENV_ROOT")) env["PYENV_ROOT"] = pyenv;
  RunResult r = jev({"install", "-v", "hellojev"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("pip: installing " + wheel + " into " + dir.sub("home/.jev/tools/hellojev/1.0")),
            std::string::npos)
      << r.err;
  // No script of the tool's name: the fallback wrapper runs the module.
  EXPECT_NE(r.err.find("pip: binary hellojev not in bin/, creating wrapper script"), std::string::npos) << r.err;
  RunResult ran = run(dir.sub("home/.jev/bin/hellojev"), {}, {{"PATH", path}});
  EXPECT_EQ(ran.out, "hello from pip\n") << ran.err;
}

}  // namespace
}  // namespace jev::test
