// Installs one archive as a bundle (extract, check, flush, promote, link)
// into a data root, once; run under hyperfine against tar.
// Usage: install_bundle ARCHIVE DATA_ROOT
#include <cstdio>

#include "adapter/adapter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_bundle ARCHIVE DATA_ROOT\n");
    return 2;
  }
  jev::adapter::LinuxAdapter adapter(argv[2], "linux-amd64");
  jev::adapter::Bundle bundle{.ToolID = "bench", .Version = "1.0", .ArchivePath = argv[1]};
  auto result = adapter.InstallBundle(bundle, {});
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
