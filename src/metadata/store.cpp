/*
 * Keeps the installed-tool records in a state file, guarded in-process by mu_ and across processes
 * by a lock on the sibling "<path>.lock" file, shared for reads and exclusive for writes. Each
 * public call takes both locks, reads the whole file through loadLocked, and writes changes back
 * through writeLocked, which sorts the records and atomically replaces the file. Hold keeps mu_
 * and the exclusive file lock across several calls; while holds_ is above zero, readLock and
 * writeLock return an empty optional instead of locking again. A record is identified by its
 * trimmed tool id and version.
 */
#include "metadata/store.h"
#include "util/fields_json.h"

#include <algorithm>
#include <cerrno>

#include "util/path.h"
#include "util/text.h"

namespace jev::metadata {

using util::json::Json;

Json toJson(const InstalledTool& r) { return util::records::toJson(r); }
Json toJson(const State& state) { return util::records::toJson(state); }

void sortInstalled(std::vector<InstalledTool>& records) {
  // Versions compare as strings, so "1.10" sorts before "1.9".
  std::sort(records.begin(), records.end(), [](const InstalledTool& a, const InstalledTool& b) {
    if (a.ToolID != b.ToolID) return a.ToolID < b.ToolID;
    return a.Version < b.Version;
  });
}

bool sameInstall(const std::string& toolID, const std::string& version, const InstalledTool& record) {
  // Only the query is trimmed; stored records are already trimmed by Upsert.
  return record.ToolID == util::trimSpace(toolID) && record.Version == util::trimSpace(version);
}

std::vector<std::string> dedupeStrings(const std::vector<std::string>& list) {
  // Entries are trimmed, and blanks and repeats are dropped: " b", "a", "b", "" gives "a", "b"
  // after the sort.
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    std::string trimmed(util::trimSpace(entry));
    if (trimmed.empty() || std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Status Store::ensureDir() {
  // Every lock and the state file live in the state file's parent directory, so it is created
  // (mode 0755) before any of them.
  if (auto st = util::mkdirAll(util::path::Dir(path_), 0755); !st) {
    return fail(errorf("metadata: ensure directory: {}", st.error()));
  }
  return {};
}

Result<util::FileLock> Store::lockFile() {
  if (auto st = ensureDir(); !st) return fail(st.error());
  // The lock is taken on a separate file, because the state file itself is replaced by rename on
  // each write.
  auto lock = util::FileLock::acquire(path_ + ".lock");
  if (!lock) return fail(errorf("metadata: lock {}: {}", path_, lock.error()));
  return lock;
}

Result<std::optional<util::FileLock>> Store::writeLock() {
  // Under Hold the exclusive lock is already held in held_, so an empty optional means nothing
  // more needs locking.
  if (holds_ > 0) return std::optional<util::FileLock>();
  auto lock = lockFile();
  if (!lock) return fail(lock.error());
  return std::optional<util::FileLock>(std::move(*lock));
}

Result<std::optional<util::FileLock>> Store::readLock() {
  if (auto st = ensureDir(); !st) return fail(st.error());
  if (holds_ > 0) return std::optional<util::FileLock>();
  // The load is about to create the file: that is a write.
  if (util::exists(path_) == false) return writeLock();
  auto lock = util::FileLock::acquireShared(path_ + ".lock");
  if (!lock) return fail(errorf("metadata: lock {}: {}", path_, lock.error()));
  return lock;
}

Status Store::writeLocked(std::vector<InstalledTool> records) {
  // Sorting before each write keeps the file's order the same whatever order the records were
  // added in.
  sortInstalled(records);
  // The metadata folder is jev's own: any writer's leftovers there may go.
  util::removeStaleTemporaryFiles(util::path::Dir(path_));
  // The new text is staged in a temporary file and only commit replaces path_, so a reader never
  // sees a half-written file.
  util::AtomicFile file(path_);
  if (auto written = file.stage(encodeState(records), 0644); !written)
    return fail(errorf("metadata: write temp {}: {}", file.tempPath(), written.error()));
  if (auto st = file.commit(); !st) return fail(errorf("metadata: replace {}: {}", path_, st.error()));
  return {};
}

Result<std::vector<InstalledTool>> Store::loadLocked() {
  if (auto st = ensureDir(); !st) return fail(st.error());
  // Any other failure to examine the path is left to the read below.
  if (util::exists(path_) == false) {
    // A missing file is created empty under the lock the caller already holds; readLock turned
    // that into a write lock for this case.
    if (auto st = writeLocked({}); !st) return fail(st.error());
  }
  auto text = util::readFile(path_);
  if (!text) return fail(errorf("metadata: read {}: {}", path_, text.error()));
  // A blank file reads as no records rather than as a parse error.
  if (util::trimSpace(*text).empty()) return std::vector<InstalledTool>{};
  auto records = decodeState(*text);
  if (!records) return fail(errorf("metadata: parse {}: {}", path_, records.error()));
  return records;
}

Status Store::Ensure() {
  std::lock_guard guard(mu_);
  auto lock = readLock();
  if (!lock) return fail(lock.error());
  // Temporary state files of writers killed mid-rewrite: a rewrite takes
  // well under a minute, and a live writer keeps its file locked.
  util::removeStaleTemporaryFiles(util::path::Dir(path_), kStaleStateAge);
  // Unlike the checks in readLock and loadLocked, an error examining the path fails here.
  auto present = util::exists(path_);
  if (!present) return fail(errorf("metadata: stat {}: {}", path_, present.error()));
  if (*present) return {};
  return writeLocked({});
}

Result<State> Store::Load() {
  std::lock_guard guard(mu_);
  auto lock = readLock();
  if (!lock) return fail(lock.error());
  auto records = loadLocked();
  if (!records) return fail(records.error());
  return State{std::move(*records)};
}

Result<std::vector<InstalledTool>> Store::List() {
  // List, Find and IsInstalled each take their locks and read the whole file afresh through Load.
  auto state = Load();
  if (!state) return fail(state.error());
  return std::move(state->Installed);
}

Result<std::optional<InstalledTool>> Store::Find(const std::string& toolID, const std::string& version) {
  auto state = Load();
  if (!state) return fail(state.error());
  for (const InstalledTool& r : state->Installed) {
    if (sameInstall(toolID, version, r)) return std::optional<InstalledTool>(r);
  }
  return std::optional<InstalledTool>();
}

Result<bool> Store::IsInstalled(const std::string& toolID, const std::string& version) {
  auto found = Find(toolID, version);
  if (!found) return fail(found.error());
  return found->has_value();
}

Status Store::Upsert(InstalledTool record) {
  std::lock_guard guard(mu_);
  auto lock = writeLock();
  if (!lock) return fail(errorf("metadata: upsert: load state: {}", lock.error()));
  auto records = loadLocked();
  if (!records) return fail(errorf("metadata: upsert: load state: {}", records.error()));
  // Fields are trimmed before matching, so " jq" and "jq" update the same record.
  for (std::string* field : {&record.ToolID, &record.Version, &record.ToolName, &record.Platform, &record.InstallDir}) {
    *field = std::string(util::trimSpace(*field));
  }
  record.Symlinks = dedupeStrings(record.Symlinks);
  // Checked after trimming, so an id or version made only of spaces is rejected.
  if (record.ToolID.empty() || record.Version.empty()) {
    return fail(Error("metadata: upsert requires tool_id and version"));
  }
  auto same = std::find_if(records->begin(), records->end(),
                           [&](const InstalledTool& r) { return sameInstall(record.ToolID, record.Version, r); });
  if (same != records->end()) {
    *same = std::move(record);
  } else {
    records->push_back(std::move(record));
  }
  return writeLocked(std::move(*records));
}

Status Store::Remove(const std::string& toolID, const std::string& version) {
  std::lock_guard guard(mu_);
  auto lock = writeLock();
  if (!lock) return fail(errorf("metadata: remove: load state: {}", lock.error()));
  auto records = loadLocked();
  if (!records) return fail(errorf("metadata: remove: load state: {}", records.error()));
  // Every matching record is removed; when none matches the call still succeeds and rewrites the
  // file unchanged.
  std::erase_if(*records, [&](const InstalledTool& r) { return sameInstall(toolID, version, r); });
  return writeLocked(std::move(*records));
}

Result<Store::Held> Store::Hold() {
  // mu_ is locked by hand and stays locked until the returned Held is destroyed.
  mu_.lock();
  if (holds_ == 0) {
    // Only the first hold takes the exclusive file lock; nested holds reuse held_.
    auto lock = lockFile();
    if (!lock) {
      // On failure mu_ is released first, since no Held will exist to release it.
      mu_.unlock();
      return fail(lock.error());
    }
    held_.emplace(std::move(*lock));
  }
  ++holds_;
  return Held(this);
}

Store::Held::~Held() {
  // A Held without a store releases nothing.
  if (store_ == nullptr) return;
  // The last hold to go drops the file lock before mu_ is unlocked.
  if (--store_->holds_ == 0) store_->held_.reset();
  store_->mu_.unlock();
}

}  // namespace jev::metadata
