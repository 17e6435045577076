// Loads a catalog directory once and prints how many tools it holds; run
// under hyperfine to time the whole load as a process.
#include <cstdio>

#include "catalog/loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: catalog_load DIR\n");
    return 2;
  }
  auto tools = jev::catalog::LoadToolsFromDir(argv[1]);
  if (!tools) {
    std::fprintf(stderr, "%s\n", tools.error().message().c_str());
    return 1;
  }
  std::printf("%zu tools\n", tools->size());
  return 0;
}
