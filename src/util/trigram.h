// Trigram sets of texts and their similarity, for fuzzy matching.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jev::util {

// The set of three-byte substrings of "$" + unicodeLower(s) + "$", each packed into
// the low 24 bits of a number, sorted and without repeats (a small array is
// much faster to build and intersect than a set of strings). An empty text
// gives the empty set.
std::vector<uint32_t> Trigrams(std::string_view s);

// The same, for a text already in lower case.
std::vector<uint32_t> trigramsOfLower(std::string_view lower);

// The Jaccard index of the two texts' trigram sets: 1 when both are empty,
// 0 when one is.
double TrigramSimilarity(std::string_view a, std::string_view b);

// The Jaccard index of two trigram sets.
double jaccard(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace jev::util
