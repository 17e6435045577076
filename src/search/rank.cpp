#include "search/rank.h"

#include "util/text.h"
#include "util/trigram.h"

namespace jev::search {

namespace {

double scoreLower(std::string_view candidate, const Query& q) {
  if (q.raw.empty()) return 1;
  if (candidate == q.lower) return 1.0;
  if (candidate.starts_with(q.lower)) return 0.9;
  if (candidate.find(q.lower) != std::string_view::npos) return 0.8;
  double s = util::jaccard(util::trigramsOfLower(candidate), q.trigrams);
  if (s >= 0.5) return 0.7;
  if (s >= 0.3) return 0.5;
  if (s >= 0.15) return 0.3;
  return 0;
}

Fields toolFields(const catalog::Tool& t) {
  std::vector<std::string_view> tags{t.ID};
  for (const std::string& tag : t.Tags) tags.push_back(tag);
  return {t.Name, t.Description, std::move(tags)};
}

Fields profileFields(const profiles::Profile& p) { return {p.Name, p.Description, {p.ID, p.Category}}; }

Fields entryFields(const Entry& e) { return {e.Name, e.Description, {e.Owner, e.RepoName}}; }

}  // namespace

Query::Query(std::string_view text)
    : raw(text), lower(util::unicodeLower(text)), trigrams(util::trigramsOfLower(lower)) {}

double score(std::string_view candidate, const Query& query) {
  if (query.raw.empty()) return 1;
  return scoreLower(util::unicodeLower(candidate), query);
}

double score(std::string_view candidate, std::string_view query) { return score(candidate, Query(query)); }

double scoreItem(std::string_view name, std::string_view description, const std::vector<std::string_view>& tags,
                 const Query& query) {
  double best = score(name, query);
  // A weighted part can only win when its full score could beat the best.
  if (best < 0.7) best = std::max(best, 0.7 * score(description, query));
  for (std::string_view tag : tags) {
    if (best >= 0.5) break;
    best = std::max(best, 0.5 * score(tag, query));
  }
  return best;
}

std::vector<catalog::Tool> RankTools(std::vector<catalog::Tool> tools, std::string_view query) {
  return rank(std::move(tools), Query(query), toolFields);
}

std::vector<profiles::Profile> RankProfiles(std::vector<profiles::Profile> ps, std::string_view query) {
  return rank(std::move(ps), Query(query), profileFields);
}

std::vector<Entry> RankBundles(std::vector<Entry> entries, std::string_view query) {
  Query q(query);
  std::vector<Entry> ranked = rank(std::move(entries), q, entryFields);
  if (q.empty()) return ranked;
  std::vector<std::pair<double, size_t>> bonused;
  for (size_t i = 0; i < ranked.size(); ++i) {
    Fields f = entryFields(ranked[i]);
    double s = scoreItem(f.name, f.description, f.tags, q);
    if (ranked[i].Stars >= 1) s += static_cast<double>(ranked[i].Stars) / 1e9;
    bonused.emplace_back(s, i);
  }
  std::stable_sort(bonused.begin(), bonused.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Entry> out;
  for (const auto& [s, i] : bonused) out.push_back(std::move(ranked[i]));
  return out;
}

}  // namespace jev::search
