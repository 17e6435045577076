// The texts an install shows as it goes: the spinner's download progress and
// the line naming the start-up file that got the PATH block.
#include <gtest/gtest.h>

#include "cli/command_support.h"
#include "cli/spinner.h"
#include "support.h"

namespace jev::cli {
namespace {

TEST(InstallDisplayTest, SizesInBinaryUnits) {
  struct Case {
    int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"},  // not "1024.0 KiB"
      {3355443, "3.2 MiB"},
      {8LL << 20, "8.0 MiB"},
      {(5LL << 30) / 2, "2.5 GiB"},
      {3LL << 40, "3.0 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBinarySize(c.bytes), c.text) << c.bytes;
}

TEST(InstallDisplayTest, DownloadMessages) {
  const std::string label = "Installing jq@1.7.1...";
  struct Case {
    int64_t bytes, total;
    double speed;
    std::string text;
  } cases[] = {
      {3355444, 8LL << 20, 1153433.6, label + " 3.2 MiB / 8.0 MiB (40%) 1.1 MiB/s"},
      {512, 2048, 512, label + " 512 B / 2.0 KiB (25%) 512 B/s"},
      {2048, 2048, 4096, label + " 2.0 KiB / 2.0 KiB (100%) 4.0 KiB/s"},
      {(16LL << 30) + 1, 16LL << 30, 0, label + " 16.0 GiB / 16.0 GiB (100%)"},  // never past 100%
      {700 << 10, 0, 1 << 20, label + " 700.0 KiB 1.0 MiB/s"},                   // no length given
      {700 << 10, -1, 0, label + " 700.0 KiB"},                                  // nor a speed yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloadMessage(label, c.bytes, c.total, c.speed), c.text) << c.bytes << "/" << c.total;
  }
}

TEST(InstallDisplayTest, PathAddedLines) {
  test::EnvGuard home("HOME", "/home/ann/");
  struct Case {
    std::string rc, text;
  } cases[] = {
      {"/home/ann/.bashrc", "Added ~/.jev/bin to PATH in ~/.bashrc; open a new terminal or run: source ~/.bashrc"},
      {"/home/ann/.zshrc", "Added ~/.jev/bin to PATH in ~/.zshrc; open a new terminal or run: source ~/.zshrc"},
      {"/home/ann/.config/fish/conf.d/jev.fish",
       "Added ~/.jev/bin to PATH in ~/.config/fish/conf.d/jev.fish; open a new terminal or run: source "
       "~/.config/fish/conf.d/jev.fish"},
      {"/home/ann/.profile", "Added ~/.jev/bin to PATH in ~/.profile; open a new terminal or run: . ~/.profile"},
  };
  for (const Case& c : cases) EXPECT_EQ(pathAddedLine("/home/ann/.jev/bin", c.rc), c.text) << c.rc;
  // Outside the home directory (or one that only shares its prefix) the path stays whole.
  EXPECT_EQ(pathAddedLine("/srv/jev/bin", "/home/anna/.bashrc"),
            "Added /srv/jev/bin to PATH in /home/anna/.bashrc; open a new terminal or run: source /home/anna/.bashrc");
}

}  // namespace
}  // namespace jev::cli
