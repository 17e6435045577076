// Running independent pieces of work on all cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace jev::util {

// Calls `fn(i)` for every i in [0, n), spread over the machine's cores when
// there are at least `minPerThread` items for each thread; `fn` must be safe to
// call from several threads at once for different i.
template <typename F>
void parallelFor(size_t n, F&& fn, size_t minPerThread = 64) {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t threads = std::min(cores, n / std::max<size_t>(1, minPerThread));
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
  };
  std::vector<std::jthread> pool;
  for (size_t t = 1; t < threads; ++t) {
    // A thread that cannot start leaves its share to the others.
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
}

}  // namespace jev::util
