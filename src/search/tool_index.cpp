/*
 * Packs every tool's id, name, description, category and tags into one contiguous string, with
 * views into it, so repeated rankings score tools without touching the original catalog. Both rank
 * and score go through itemScore, which counts id and category as tags, as RankTools does.
 */
#include "search/tool_index.h"

#include <span>

namespace jev::search {

ToolIndex::ToolIndex(const std::vector<catalog::Tool>& tools) {
  // Sized first: the views below point into `text_`, which must not move.
  size_t bytes = 0, tags = 0;
  for (const catalog::Tool& t : tools) {
    bytes += t.ID.size() + t.Name.size() + t.Description.size() + t.Category.size();
    for (const std::string& tag : t.Tags) bytes += tag.size();
    tags += t.Tags.size();
  }
  // Reserving the exact total keeps text_ from reallocating during the appends, which would leave
  // earlier views dangling; tags_ is reserved for the same reason, since each item's span points
  // into it.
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
  // The id goes in as the first tag and the category after the other tags, both at 0.5 weight.
  return scorer.moreTags(scorer.item(t.name, t.description, t.id, t.tags), std::span(&t.category, 1));
}

}  // namespace

double ToolIndex::score(size_t i, const Query& query) const {
  // A fresh Scorer per call, so a single score allocates its own buffers; rank shares one Scorer
  // across every item.
  Scorer scorer(query);
  return itemScore(scorer, items_[i]);
}

std::vector<size_t> ToolIndex::rank(std::string_view query) const {
  return rankPositions(items_.size(), Query(query),
                       [&](Scorer& scorer, size_t i) { return itemScore(scorer, items_[i]); });
}

}  // namespace jev::search
