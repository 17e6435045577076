/*
 * Scores text against a prepared Query in fixed tiers: exact match, prefix or word start,
 * substring, then three bands of trigram Jaccard similarity. Scorer reuses a lower-case buffer and
 * a trigram buffer from one candidate to the next. item combines a name, a description weighted
 * 0.7 and tags weighted 0.5, and skips parts that cannot raise the best. Tools, profiles and
 * entries are mapped to Fields and ranked through the header's rankPositions; RankBundles adds a
 * star bonus and a second stable sort.
 */
#include "search/rank.h"

#include <cctype>

#include "util/text.h"
#include "util/trigram.h"

namespace jev::search {

namespace {

// Whether `query` begins a word of `candidate` after its first: it follows a
// byte that is no letter or digit ("engineering" in "reverse-engineering",
// "scan" in "port scanner"). Bytes beyond ASCII count as letters.
bool beginsAWord(std::string_view candidate, std::string_view query) {
  // Searching from position 1 skips a match at the very start, which score already covers with
  // starts_with; each later occurrence is tried until one follows a separator byte.
  for (size_t at = candidate.find(query, 1); at != std::string_view::npos; at = candidate.find(query, at + 1)) {
    auto before = static_cast<unsigned char>(candidate[at - 1]);
    if (before < 0x80 && std::isalnum(before) == 0) return true;
  }
  return false;
}

// trigramsOfLower into a buffer kept by the caller.
void trigramsInto(std::string_view lower, std::vector<uint32_t>& set) {
  set.clear();
  if (lower.empty()) return;
  uint32_t window = '$';  // the last three bytes of "$" + lower + "$" read so far
  for (size_t i = 0; i < lower.size(); ++i) {
    window = (window << 8 | static_cast<unsigned char>(lower[i])) & 0xFFFFFF;
    // The first byte only fills a two-byte window, so nothing is pushed until the second: "ab"
    // yields "$ab" here and then the closing "ab$", while a one-byte "a" yields only "$a$".
    if (i > 0) set.push_back(window);
  }
  set.push_back((window << 8 | '$') & 0xFFFFFF);
  // Sorted and without duplicates, so a repeated trigram counts once.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

Fields toolFields(const catalog::Tool& t) {
  std::vector<std::string_view> tags{t.ID, t.Category};
  for (const std::string& tag : t.Tags) tags.push_back(tag);
  return {t.Name, t.Description, std::move(tags)};
}

Fields profileFields(const profiles::Profile& p) { return {p.Name, p.Description, {p.ID, p.Category}}; }

Fields entryFields(const Entry& e) { return {e.Name, e.Description, {e.Owner, e.RepoName}}; }

}  // namespace

Query::Query(std::string_view text)
    : raw(text), lower(util::unicodeLower(text)), trigrams(util::trigramsOfLower(lower)) {}

double score(std::string_view candidate, const Query& query) { return Scorer(query).score(candidate); }

std::string_view Scorer::lower(std::string_view candidate) {
  bool ascii =
      std::all_of(candidate.begin(), candidate.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // ASCII text is lowered byte by byte into the reused buffer, which allocates nothing once it is
  // large enough; any byte of 0x80 or more falls back to unicodeLower, which assigns a new string.
  if (!ascii) return lower_ = util::unicodeLower(candidate);
  lower_.resize(candidate.size());
  std::transform(candidate.begin(), candidate.end(), lower_.begin(), [](char c) { return util::asciiLower(c); });
  return lower_;
}

double Scorer::score(std::string_view candidate) {
  // An empty query matches everything at full score.
  if (query_.raw.empty()) return 1;
  std::string_view c = lower(candidate);
  if (c == query_.lower) return 1.0;
  // A prefix of the whole text and a prefix of a later word score the same 0.9: "scan" against
  // "port scanner" gets there through the word after the space.
  if (c.starts_with(query_.lower) || beginsAWord(c, query_.lower)) return 0.9;
  if (c.find(query_.lower) != std::string_view::npos) return 0.8;
  trigramsInto(c, trigrams_);
  double s = util::jaccard(trigrams_, query_.trigrams);
  // Jaccard is the shared trigrams over all distinct ones: 3 shared out of 8 gives 0.375, which
  // lands in the 0.5 tier.
  if (s >= 0.5) return 0.7;
  if (s >= 0.3) return 0.5;
  if (s >= 0.15) return 0.3;
  return 0;
}

double Scorer::moreTags(double best, std::span<const std::string_view> tags) {
  for (std::string_view tag : tags) {
    // A tag contributes at most 0.5, so once best reaches 0.5 no tag can raise it and scoring
    // stops.
    if (best >= 0.5) break;
    best = std::max(best, 0.5 * score(tag));
  }
  return best;
}

double Scorer::item(std::string_view name, std::string_view description, std::span<const std::string_view> tags) {
  double best = score(name);
  // A weighted part can only win when its full score could beat the best.
  if (best < 0.7) best = std::max(best, 0.7 * score(description));
  return moreTags(best, tags);
}

double Scorer::item(std::string_view name, std::string_view description, std::string_view first,
                    std::span<const std::string_view> rest) {
  // The single first tag is viewed as a one-element span, so it gets the same 0.5 weight and early
  // stop as the rest.
  return moreTags(item(name, description, std::span(&first, 1)), rest);
}

double score(std::string_view candidate, std::string_view query) { return score(candidate, Query(query)); }

double scoreItem(std::string_view name, std::string_view description, const std::vector<std::string_view>& tags,
                 const Query& query) {
  return Scorer(query).item(name, description, tags);
}

double ScoreProfile(const profiles::Profile& p, const Query& query) {
  Fields f = profileFields(p);
  return scoreItem(f.name, f.description, f.tags, query);
}

double ScoreBundle(const Entry& e, const Query& query) {
  Fields f = entryFields(e);
  return scoreItem(f.name, f.description, f.tags, query);
}

std::vector<catalog::Tool> RankTools(std::vector<catalog::Tool> tools, std::string_view query) {
  return rank(std::move(tools), Query(query), toolFields);
}

std::vector<profiles::Profile> RankProfiles(std::vector<profiles::Profile> ps, std::string_view query) {
  return rank(std::move(ps), Query(query), profileFields);
}

std::vector<Entry> RankBundles(std::vector<Entry> entries, std::string_view query) {
  Query q(query);
  // An empty query keeps the input order, with no reordering by stars.
  if (q.empty()) return entries;
  std::vector<double> scores(entries.size());
  std::vector<size_t> order = rankPositions(entries.size(), q, [&](Scorer& scorer, size_t i) {
    Fields f = entryFields(entries[i]);
    return scores[i] = scorer.item(f.name, f.description, f.tags);
  });
  // Within a score, more stars first: a bonus too small to pass another score.
  auto bonused = [&](size_t i) {
    // An entry with at least one star gets Stars / 1e9 added: 1000 stars adds 0.000001.
    return entries[i].Stars >= 1 ? scores[i] + static_cast<double>(entries[i].Stars) / 1e9 : scores[i];
  };
  // Sorting stably over positions that rankPositions already ordered keeps equal bonused scores in
  // their earlier order; entries below kMinScore were already dropped.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bonused(a) > bonused(b); });
  std::vector<Entry> out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(std::move(entries[i]));
  return out;
}

}  // namespace jev::search
