// Records filled with random values, made from their field tables: texts
// with characters the JSON and YAML forms escape, numbers at the edges,
// lists and maps of up to three entries; a quarter of the values empty.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "util/fields.h"

namespace jev::testing {

class RandomRecords {
 public:
  explicit RandomRecords(uint32_t seed) : rng_(seed) {}

  template <typename T>
  T make() {
    T record{};
    util::records::forEach(util::records::tableOf<T>(), [&](const auto& f) { fill(record.*f.member); });
    return record;
  }

 private:
  bool oneIn(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_) == 0; }
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string text() {
    static const char* const pieces[] = {"a", "Z", "0",  "9",  " ",  "-",  "/",    ".", ":", "#",      "<",
                                         ">", "&", "\"", "\\", "\n", "\t", "\x01", "é", "€", "\u2028", "😀"};
    std::string s;
    if (oneIn(4)) return s;
    for (size_t n = 1 + below(12); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }

  int64_t number() {
    static const int64_t edges[] = {0, 1, -1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    if (oneIn(3)) return edges[below(std::size(edges))];
    return std::uniform_int_distribution<int64_t>(-1'000'000'000'000, 1'000'000'000'000)(rng_);
  }

  template <typename M>
  void fill(M& out) {
    if constexpr (std::is_same_v<M, std::string>) {
      out = text();
    } else if constexpr (std::is_same_v<M, int64_t>) {
      out = number();
    } else if constexpr (std::is_same_v<M, bool>) {
      out = oneIn(2);
    } else if constexpr (util::records::IsVector<M>::value) {
      for (size_t n = oneIn(4) ? 0 : 1 + below(3); n > 0; --n) fill(out.emplace_back());
    } else if constexpr (util::records::IsTextMap<M>::value) {
      for (size_t n = oneIn(4) ? 0 : 1 + below(3); n > 0; --n) fill(out[text()]);
    } else {
      out = make<M>();
    }
  }

  std::mt19937 rng_;
};

}  // namespace jev::testing
