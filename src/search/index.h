// The community index: the local list of community profile repositories,
// kept in <data root>/index/snapshot.json and only ever read.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::search {

// One community repository.
struct Entry {
  std::string RepoURL{};  // the entry's key
  std::string Owner{};
  std::string RepoName{};
  std::string Name{};
  std::string Description{};
  int64_t Stars = 0;
  std::string LastSeen{};  // RFC 3339, kept as read
  bool Verified = false;
};

// The zero time, as snapshots write it.
inline constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

constexpr auto fieldsOf(std::type_identity<Entry>) {
  using util::records::field;
  using E = Entry;
  return util::records::table<E>(field("repo_url", &E::RepoURL), field("owner", &E::Owner),
                                 field("repo_name", &E::RepoName), field("name", &E::Name),
                                 field("description", &E::Description), field("stars", &E::Stars),
                                 field("last_seen", &E::LastSeen).emptyAs(kZeroTime), field("verified", &E::Verified));
}

util::json::Json toJson(const Entry& e);

// The snapshot written when there is none: valid and empty, so that a fresh
// data root searches cleanly.
std::string_view bundledSnapshot();

class Index {
 public:
  // Copies of every entry, in the order the snapshot first named them.
  std::vector<Entry> Entries() const;
  const std::string& lastSync() const { return lastSync_; }
  const std::string& lastFull() const { return lastFull_; }

 private:
  friend Result<std::unique_ptr<Index>> LoadIndex(const std::string& jevDir);
  explicit Index(std::string jevDir) : jevDir_(std::move(jevDir)) {}
  // Reads the snapshot; a later entry with the same repo_url replaces the
  // earlier one.
  Status load();

  mutable std::shared_mutex mu_;  // guards entries_
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> byURL_;
  std::string jevDir_;
  std::string lastSync_ = kZeroTime;
  std::string lastFull_ = kZeroTime;
};

// <jevDir>/index/snapshot.json, seeded when missing (never over an existing
// file, even an empty or broken one), then loaded. A snapshot that does not
// exist after seeding gives an empty index. "create index dir: ...",
// "load index: ...".
Result<std::unique_ptr<Index>> LoadIndex(const std::string& jevDir);

}  // namespace jev::search
