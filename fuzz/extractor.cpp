// Archive bytes in, extraction into a scratch directory, then a check that
// nothing exists outside it: the confinement rules must hold for any input.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "adapter/adapter.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string sandbox = [] {
    std::string templ = (fs::temp_directory_path() / "jev-fuzz-extract-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  static jev::adapter::LinuxAdapter adapter(sandbox + "/root", "linux-amd64");
  // The first byte picks the format; the rest is the archive.
  if (size == 0) return 0;
  static const char* const kSuffixes[] = {".tar.gz", ".tar.bz2", ".zip", ".tar.xz", ".tar.zst", ".xz", ".zst"};
  std::string archive = sandbox + "/archive" + kSuffixes[data[0] % std::size(kSuffixes)];
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  std::string dest = sandbox + "/work/dest";
  fs::create_directories(dest);
  (void)adapter.ExtractArchive(archive, dest);
  for (const auto& e : fs::directory_iterator(sandbox)) {
    std::string name = e.path().filename();
    if (name != "work" && !name.starts_with("archive")) std::abort();
  }
  for (const auto& e : fs::directory_iterator(sandbox + "/work")) {
    if (e.path().filename() != "dest") std::abort();
  }
  fs::remove_all(sandbox + "/work");
  fs::remove(archive);
  return 0;
}
