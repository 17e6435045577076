/*
 * Loads the community index from a JSON snapshot. LoadIndex creates the index directory and seeds
 * an empty snapshot only when none exists, then has load read it under a size cap. load parses
 * entries through the header's field table, checks every timestamp as RFC 3339, and fills entries_
 * while byURL_ maps each repo_url to its position, so a repeated URL overwrites in place. The two
 * sync times stay at the zero time when absent or null.
 */
#include "search/index.h"

#include <cerrno>
#include <mutex>

#include "util/bounded_read.h"
#include "util/fields_json.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::search {

namespace {

// A timestamp member: absent or null keep the zero time.
Status readTime(const util::json::Json& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string() || !util::isRFC3339(it->get<std::string>())) {
    return fail(errorf("{}: not an RFC 3339 time", key));
  }
  out = it->get<std::string>();
  return {};
}

void readEntry(util::json::Reader& r, Entry& e) { util::records::read(r, e); }

// The largest snapshot read: many times the community's size today.
constexpr size_t kMaxSnapshotBytes = 64 << 20;

std::string snapshotPath(const std::string& jevDir) { return util::path::Join({jevDir, "index", "snapshot.json"}); }

}  // namespace

util::json::Json toJson(const Entry& e) { return util::records::toJson(e); }

std::string_view bundledSnapshot() {
  // Built from kZeroTime, so the seed's times are exactly what readTime and load accept; being
  // static, the returned view stays valid.
  static const std::string seed =
      std::string(R"({"last_sync":")") + kZeroTime + R"(","last_full":")" + kZeroTime + R"(","entries":[]})" + "\n";
  return seed;
}

std::vector<Entry> Index::Entries() const {
  std::shared_lock lock(mu_);
  return entries_;
}

Status Index::load() {
  auto text = util::readFileAtMost(snapshotPath(jevDir_), kMaxSnapshotBytes);
  if (!text) return fail(text.error());
  // The lambda gives every parse failure one "parse snapshot:" prefix, while a read failure passes
  // through unwrapped so that LoadIndex can recognise a missing file.
  auto parsed = [&]() -> Status {
    auto doc = util::json::parse(*text);
    if (!doc) return fail(doc.error());
    if (!doc->is_object()) return fail(errorf("json: expected a snapshot object, found {}", util::json::kindOf(*doc)));
    std::vector<Entry> list;
    util::json::Reader r(*doc, "snapshot");
    r.objects("entries", list, readEntry);
    if (r.error()) return fail(Error(*r.error()));
    if (auto st = readTime(*doc, "last_sync", lastSync_); !st) return st;
    if (auto st = readTime(*doc, "last_full", lastFull_); !st) return st;
    for (Entry& e : list) {
      // An absent last_seen becomes the zero time before the check, so only a present, malformed
      // one fails.
      if (e.LastSeen.empty()) e.LastSeen = kZeroTime;
      if (!util::isRFC3339(e.LastSeen)) return fail(errorf("entry {}: last_seen: not an RFC 3339 time", e.RepoURL));
      // try_emplace records a position only for a new URL; a duplicate keeps the first position
      // but takes the later contents, so entries A, B, A' load as A', B.
      auto [it, added] = byURL_.try_emplace(e.RepoURL, entries_.size());
      if (added) {
        entries_.push_back(std::move(e));
      } else {
        entries_[it->second] = std::move(e);
      }
    }
    return {};
  }();
  if (!parsed) return fail(errorf("parse snapshot: {}", parsed.error()));
  return {};
}

Result<std::unique_ptr<Index>> LoadIndex(const std::string& jevDir) {
  std::unique_ptr<Index> index(new Index(jevDir));
  std::string dir = util::path::Join({jevDir, "index"});
  if (auto st = util::mkdirAll(dir, 0755); !st) return fail(errorf("create index dir: {}", st.error()));
  std::string path = snapshotPath(jevDir);
  if (util::exists(path) == false) {
    // Never over a file that is there, even one that appeared just now.
    if (auto st = util::createFileExclusive(path, bundledSnapshot(), 0644); !st) {
      // A seeding failure is only logged; load still runs and reports on whatever file is there.
      util::logf(util::standardLog(), "search: failed to seed snapshot: {}", st.error());
    }
  }
  if (auto st = index->load(); !st) {
    if (!isNotExist(st.error())) return fail(errorf("load index: {}", st.error()));
    return index;
  }
  return index;
}

}  // namespace jev::search
