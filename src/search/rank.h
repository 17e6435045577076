// Fuzzy ranking of tools, profiles and community entries against a query
// that may be misspelt or partial.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/tool.h"
#include "profiles/profile.h"
#include "search/index.h"

namespace jev::search {

// A query prepared once: its lower-case text and trigram set.
struct Query {
  explicit Query(std::string_view text);
  bool empty() const { return raw.empty(); }
  std::string raw;
  std::string lower;
  std::vector<uint32_t> trigrams;
};

// 1 for an empty query or an equal text (ignoring case), 0.9 for a prefix
// of the text or of a word in it, 0.8 for a substring, then 0.7, 0.5 or 0.3 as the trigram similarity
// reaches 0.5, 0.3 or 0.15; else 0.
double score(std::string_view candidate, std::string_view query);
double score(std::string_view candidate, const Query& query);

// The best of the name's score, 0.7 of the description's and 0.5 of each
// tag's.
double scoreItem(std::string_view name, std::string_view description, const std::vector<std::string_view>& tags,
                 const Query& query);

// `score` and `scoreItem` against one query with buffers kept from one
// candidate to the next: a ranking over thousands of items allocates nothing
// per item for ASCII text. Not shared between threads.
class Scorer {
 public:
  explicit Scorer(const Query& query) : query_(query) {}
  double score(std::string_view candidate);
  // `scoreItem` with the tags given as `first` followed by `rest`.
  double item(std::string_view name, std::string_view description, std::string_view first,
              std::span<const std::string_view> rest);
  double item(std::string_view name, std::string_view description, std::span<const std::string_view> tags);
  // `best` raised by each of `tags` at 0.5, as `item` takes its tags.
  double moreTags(double best, std::span<const std::string_view> tags);

 private:
  std::string_view lower(std::string_view candidate);
  const Query& query_;
  std::string lower_;
  std::vector<uint32_t> trigrams_;
};

// What an item is scored by.
struct Fields {
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> tags;
};

// The least score a ranking keeps.
inline constexpr double kMinScore = 0.15;

// The one ranking loop: the positions 0 to `count` - 1, all in order for an
// empty query; otherwise those `scoreOf(scorer, position)` scores at least
// kMinScore, best first, ties in order.
template <typename ScoreOf>
std::vector<size_t> rankPositions(size_t count, const Query& query, ScoreOf scoreOf) {
  std::vector<size_t> out;
  if (query.empty()) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = i;
    return out;
  }
  Scorer scorer(query);
  std::vector<std::pair<double, size_t>> kept;
  for (size_t i = 0; i < count; ++i) {
    double s = scoreOf(scorer, i);
    if (s >= kMinScore) kept.emplace_back(s, i);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(k.second);
  return out;
}

// The items in `rankPositions` order, each scored by its `Fields`. The items
// are taken by value and moved into the result: pass an rvalue to avoid
// copies.
template <typename T, typename FieldsOf>
std::vector<T> rank(std::vector<T> items, const Query& query, FieldsOf fields) {
  if (query.empty()) return items;
  std::vector<size_t> order = rankPositions(items.size(), query, [&](Scorer& scorer, size_t i) {
    Fields f = fields(items[i]);
    return scorer.item(f.name, f.description, f.tags);
  });
  std::vector<T> out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(std::move(items[i]));
  return out;
}

// The score each ranking above orders an item by (stars aside): 1 for an
// empty query.
double ScoreProfile(const profiles::Profile& p, const Query& query);
double ScoreBundle(const Entry& e, const Query& query);

// A tool's id and category count as tags.
std::vector<catalog::Tool> RankTools(std::vector<catalog::Tool> tools, std::string_view query);
std::vector<profiles::Profile> RankProfiles(std::vector<profiles::Profile> ps, std::string_view query);
// Ranked as the others, then ordered within a score by stars (more first).
std::vector<Entry> RankBundles(std::vector<Entry> entries, std::string_view query);

}  // namespace jev::search
