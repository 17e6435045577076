/*
 * Builds sorted, duplicate-free trigram sets of text padded with '$' at both ends, and scores two
 * sets by their Jaccard index; Trigrams lowers the text before building the set.
 */
#include "util/trigram.h"

#include <algorithm>

#include "util/text.h"

namespace jev::util {

std::vector<uint32_t> trigramsOfLower(std::string_view lower) {
  std::vector<uint32_t> set;
  if (lower.empty()) return set;
  size_t n = lower.size() + 2;  // the padded length
  set.reserve(n - 2);
  // A one-byte text "a" gives n = 3, padded "$a$": exactly one trigram.
  auto at = [&](size_t i) -> uint32_t {
    if (i == 0 || i == n - 1) return '$';
    return static_cast<unsigned char>(lower[i - 1]);
  };
  for (size_t i = 0; i + 3 <= n; ++i) set.push_back(at(i) << 16 | at(i + 1) << 8 | at(i + 2));
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::vector<uint32_t> Trigrams(std::string_view s) { return trigramsOfLower(unicodeLower(s)); }

double jaccard(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.empty() && b.empty()) return 1;
  if (a.empty() || b.empty()) return 0;
  size_t common = 0;
  // A merge walk, which works only because both sets are sorted and without repeats.
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++common, ++i, ++j;
    }
  }
  // With {1,2,3} and {2,3,4}, common is 2 and the union is 3 + 3 - 2 = 4, giving 0.5.
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

double TrigramSimilarity(std::string_view a, std::string_view b) { return jaccard(Trigrams(a), Trigrams(b)); }

}  // namespace jev::util
