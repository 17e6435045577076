#include "util/trigram.h"

#include <algorithm>

#include "util/text.h"

namespace jev::util {

namespace {

int32_t lowerRune(int32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if (r < 0x80) return r;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;  // Latin-1
  if (r == 0x178) return 0xFF;
  if (r >= 0x100 && r <= 0x17F && r != 0x130 && r != 0x138 && r != 0x149) {  // Latin Extended-A
    bool oddUpper = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    if (oddUpper) return (r % 2 == 1) ? r + 1 : r;
    return (r % 2 == 0) ? r + 1 : r;
  }
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;  // Greek
  if (r >= 0x410 && r <= 0x42F) return r + 32;                // Cyrillic
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  return r;
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (r.value < 0) {
      out += s[i];  // an invalid byte stays as it is
    } else {
      appendRune(out, lowerRune(r.value));
    }
    i += r.length;
  }
  return out;
}

std::vector<uint32_t> trigramsOfLower(std::string_view lower) {
  std::vector<uint32_t> set;
  if (lower.empty()) return set;
  size_t n = lower.size() + 2;  // the padded length
  set.reserve(n - 2);
  auto at = [&](size_t i) -> uint32_t {
    if (i == 0 || i == n - 1) return '$';
    return static_cast<unsigned char>(lower[i - 1]);
  };
  for (size_t i = 0; i + 3 <= n; ++i) set.push_back(at(i) << 16 | at(i + 1) << 8 | at(i + 2));
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::vector<uint32_t> Trigrams(std::string_view s) { return trigramsOfLower(toLower(s)); }

double jaccard(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.empty() && b.empty()) return 1;
  if (a.empty() || b.empty()) return 0;
  size_t common = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++common, ++i, ++j;
    }
  }
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

double TrigramSimilarity(std::string_view a, std::string_view b) { return jaccard(Trigrams(a), Trigrams(b)); }

}  // namespace jev::util
