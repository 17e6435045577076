// The state file's cost on top of the disk: a durable Upsert into a store of
// 100 records against a bare durable replace of the same bytes (write,
// fsync, rename, directory fsync), interleaved in one process; the median
// of the per-round ratios with its 10th and 90th percentiles.
// Usage: state_upsert DIR [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "metadata/store.h"
#include "util/fs.h"

namespace {

using Clock = std::chrono::steady_clock;
using jev::metadata::InstalledTool;

InstalledTool record(int i, int round) {
  std::string id = "tool-" + std::to_string(i);
  return InstalledTool{.ToolID = id,
                       .ToolName = "Tool " + std::to_string(i),
                       .Version = "2.1." + std::to_string(i % 10),
                       .Platform = "linux-amd64",
                       .InstallDir = "/home/student/.jev/tools/" + id + "/2.1",
                       .Symlinks = {"/home/student/.jev/bin/" + id},
                       .InstalledAt = "2026-12-16T10:00:" + std::to_string(10 + round % 50) + "Z",
                       .SHA256 = "0f5e7a1c2b3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccdd",
                       .Verified = true,
                       .Method = "http"};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: state_upsert DIR [ROUNDS]\n");
    return 2;
  }
  std::string dir = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  jev::metadata::Store store(dir + "/installed.json");
  for (int i = 0; i < 100; ++i) {
    if (!store.Upsert(record(i, 0))) return 1;
  }
  std::vector<double> upsert, bare, ratio;
  for (int r = 1; r <= rounds; ++r) {
    auto start = Clock::now();
    if (!store.Upsert(record(r % 100, r))) return 1;
    upsert.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

    std::string bytes = *jev::util::readFile(store.Path());
    start = Clock::now();
    jev::util::AtomicFile file(dir + "/bare.json");
    if (!file.stage(bytes, 0644) || !file.commit()) return 1;
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ratio.push_back(upsert.back() / bare.back());
  }
  std::sort(ratio.begin(), ratio.end());
  std::printf("%-40s %6.2fx  (p10 %.2fx, p90 %.2fx)  %9.3f ms vs %9.3f ms  [%d pairs]\n",
              "state: Upsert of 100 / bare replace", ratio[ratio.size() / 2], ratio[ratio.size() / 10],
              ratio[ratio.size() * 9 / 10], median(upsert) / 1e3, median(bare) / 1e3, rounds);
  return 0;
}
