// A compact index of the tool catalog for `jev search`: each tool's id,
// name, description, category and tags as views into one buffer. Ranking
// reads only these texts, so the tool records are neither moved nor copied,
// and only the results that are printed need anything of them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/tool.h"
#include "search/rank.h"

namespace jev::search {

class ToolIndex {
 public:
  // One tool's texts, valid as long as the index.
  struct Item {
    std::string_view id, name, description, category;
    std::span<const std::string_view> tags;
  };

  // The texts of `tools`, in catalog order.
  explicit ToolIndex(const std::vector<catalog::Tool>& tools);
  ToolIndex(const ToolIndex&) = delete;
  ToolIndex& operator=(const ToolIndex&) = delete;

  size_t size() const { return items_.size(); }
  const Item& operator[](size_t i) const { return items_[i]; }

  // The positions of the tools as RankTools orders them: every tool for an
  // empty query, else those scoring at least 0.15, best first, ties in
  // catalog order.
  std::vector<size_t> rank(std::string_view query) const;
  // The score `rank` orders the tool at `i` by: 1 for an empty query.
  double score(size_t i, const Query& query) const;

 private:
  std::string text_;                    // every text, one after another
  std::vector<std::string_view> tags_;  // every tool's tags, one after another
  std::vector<Item> items_;
};

}  // namespace jev::search
