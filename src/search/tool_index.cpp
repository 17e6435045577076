#include "search/tool_index.h"

#include <algorithm>
#include <numeric>

namespace jev::search {

ToolIndex::ToolIndex(const std::vector<catalog::Tool>& tools) {
  // Sized first: the views below point into `text_`, which must not move.
  size_t bytes = 0, tags = 0;
  for (const catalog::Tool& t : tools) {
    bytes += t.ID.size() + t.Name.size() + t.Description.size() + t.Category.size();
    for (const std::string& tag : t.Tags) bytes += tag.size();
    tags += t.Tags.size();
  }
  text_.reserve(bytes);
  tags_.reserve(tags);
  items_.reserve(tools.size());
  auto keep = [&](const std::string& s) {
    text_.append(s);
    return std::string_view(text_).substr(text_.size() - s.size());
  };
  for (const catalog::Tool& t : tools) {
    Item item{keep(t.ID), keep(t.Name), keep(t.Description), keep(t.Category), {}};
    size_t first = tags_.size();
    for (const std::string& tag : t.Tags) tags_.push_back(keep(tag));
    item.tags = std::span<const std::string_view>(tags_).subspan(first, t.Tags.size());
    items_.push_back(item);
  }
}

namespace {

// A tool's id and category count as tags, as in RankTools.
double itemScore(Scorer& scorer, const ToolIndex::Item& t) {
  double best = scorer.item(t.name, t.description, t.id, t.tags);
  return best < 0.5 ? std::max(best, 0.5 * scorer.score(t.category)) : best;
}

}  // namespace

double ToolIndex::score(size_t i, const Query& query) const {
  Scorer scorer(query);
  return itemScore(scorer, items_[i]);
}

std::vector<size_t> ToolIndex::rank(std::string_view query) const {
  Query q(query);
  std::vector<size_t> out(items_.size());
  std::iota(out.begin(), out.end(), size_t{0});
  if (q.empty()) return out;
  Scorer scorer(q);
  std::vector<std::pair<double, size_t>> kept;
  for (size_t i = 0; i < items_.size(); ++i) {
    double s = itemScore(scorer, items_[i]);
    if (s >= 0.15) kept.emplace_back(s, i);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  out.resize(kept.size());
  std::transform(kept.begin(), kept.end(), out.begin(), [](const auto& k) { return k.second; });
  return out;
}

}  // namespace jev::search
