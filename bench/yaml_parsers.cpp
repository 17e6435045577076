// Why the YAML layer is our own node tree over libyaml: parses the same
// files with it and with yaml-cpp, in one process, and prints the times.
// Usage: yaml_parsers DIR   (a catalog made by gen_catalog.sh)
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/loader.h"
#include "util/fs.h"
#include "util/yaml.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double bestOfMs(int runs, F&& f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: yaml_parsers DIR\n");
    return 2;
  }
  std::vector<std::string> texts;
  jev::util::walkDir(argv[1], [&](const jev::util::WalkEntry& e) {
    if (e.error == nullptr && !e.isDir && e.path.ends_with(".yaml")) texts.push_back(*jev::util::readFile(e.path));
    return jev::util::WalkAction::Continue;
  });
  size_t nodes = 0;
  double ours = bestOfMs(5, [&] {
    for (const std::string& t : texts) nodes += jev::util::yaml::parseDocument(t)->root() != nullptr;
  });
  double decoded = bestOfMs(5, [&] {
    for (const std::string& t : texts) nodes += jev::catalog::parseTool(t).has_value();
  });
  double yamlcpp = bestOfMs(5, [&] {
    for (const std::string& t : texts) nodes += YAML::Load(t).IsMap();
  });
  std::printf("%zu files, single thread, best of 5:\n", texts.size());
  std::printf("  libyaml + our tree      %8.1f ms\n", ours);
  std::printf("  ... and decoded to Tool %8.1f ms\n", decoded);
  std::printf("  yaml-cpp YAML::Load     %8.1f ms  (%.1fx ours)\n", yamlcpp, yamlcpp / ours);
  return nodes == 0 ? 1 : 0;
}
