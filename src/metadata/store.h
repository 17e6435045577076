// The installed-state store: which tool versions are installed, where and
// how, kept in one JSON file ("metadata/installed.json" under the data root).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/fs.h"
#include "util/json_fwd.h"

namespace jev::metadata {

struct InstalledTool {
  std::string ToolID{};
  std::string ToolName{};
  std::string Version{};
  std::string Platform{};
  std::string InstallDir{};
  std::vector<std::string> Symlinks{};
  std::string InstalledAt{};
  std::string SHA256{};
  bool Verified = false;
  std::string Method{};
  // What apt or Homebrew reports installed (the catalog's version stays in
  // Version, which updates compare against); empty when unknown.
  std::string SystemVersion{};

  bool operator==(const InstalledTool&) const = default;
};

constexpr auto fieldsOf(std::type_identity<InstalledTool>) {
  using util::records::field;
  using R = InstalledTool;
  return util::records::table<R>(field("tool_id", &R::ToolID), field("tool_name", &R::ToolName),
                                 field("version", &R::Version), field("platform", &R::Platform),
                                 field("install_dir", &R::InstallDir), field("symlinks", &R::Symlinks).omitEmpty(),
                                 field("installed_at", &R::InstalledAt), field("sha256", &R::SHA256).omitEmpty(),
                                 field("verified", &R::Verified).omitEmpty(), field("method", &R::Method).omitEmpty(),
                                 field("system_version", &R::SystemVersion).omitEmpty());
}

struct State {
  std::vector<InstalledTool> Installed{};
};

constexpr auto fieldsOf(std::type_identity<State>) {
  return util::records::table<State>(util::records::field("installed", &State::Installed));
}

// The records' JSON form, as the service sends them.
util::json::Json toJson(const InstalledTool& record);
util::json::Json toJson(const State& state);

// The state file's text for `records` in the order given: the same bytes as
// the indented JSON of `toJson(State)` and one line break, written directly.
std::string encodeState(const std::vector<InstalledTool>& records);
// Reads the state file's text leniently: unknown keys ignored, missing keys
// and nulls empty; a value of the wrong JSON kind is an error that says where
// ("json: installed[0].tool_id: expected a string, found a number"), a
// syntax error the parser's message.
Result<std::vector<InstalledTool>> decodeState(std::string_view text);

// How long a temporary state file must be left alone before it counts as
// the leftover of a killed writer.
inline constexpr std::chrono::seconds kStaleStateAge{60};

// Every change is a whole-file rewrite through a temporary file beside it,
// flushed to disk before it is renamed into place (util::AtomicFile). Changes hold an in-process mutex and an
// exclusive advisory lock on "<path>.lock", so that neither threads nor other
// jev processes lose each other's updates; reads share that lock and need no
// write access where the state file already exists.
class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return path_; }
  // Creates the directory (mode 0755) and, when missing, an empty state file;
  // an existing file is not read. Temporary state files that killed writers
  // left (unlocked, unchanged for kStaleStateAge) are removed. Fails as "metadata: ensure directory: ..."
  // or "metadata: stat <path>: ...".
  Status Ensure();
  // The records in file order (creating an empty file when missing); an
  // empty or blank file is an empty store. Fails as "metadata: read <path>:
  // ..." or "metadata: parse <path>: ...".
  Result<State> Load();
  // `Load`'s records, as the caller's own copies.
  Result<std::vector<InstalledTool>> List();
  // A copy of the first record whose id and version equal the trimmed
  // arguments (the stored fields are compared as they are), or none.
  Result<std::optional<InstalledTool>> Find(const std::string& toolID, const std::string& version);
  Result<bool> IsInstalled(const std::string& toolID, const std::string& version);
  // Adds the record, or replaces the first with the same id and version,
  // after trimming its id, version, name, platform and directory and
  // deduplicating its links. "metadata: upsert requires tool_id and version"
  // when either is blank; "metadata: upsert: load state: ..." when the file
  // cannot be read.
  Status Upsert(InstalledTool record);
  // Removes every record with this id and version; none is no error. The
  // file is rewritten, sorted, either way.
  Status Remove(const std::string& toolID, const std::string& version);

  // The store's locks (the mutex and the exclusive file lock), held by one
  // thread until the guard is destroyed on it. The store's own operations,
  // called meanwhile by that thread, run under the held lock; other threads
  // and processes wait. A caller holds it to keep the files it changes and
  // the records that describe them consistent (an install and a restore
  // never interleave).
  class Held {
   public:
    Held(Held&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class Store;
    explicit Held(Store* store) : store_(store) {}
    Store* store_;
  };
  // Takes the locks, or adds one more hold when this thread already has
  // them. Fails as "metadata: lock <path>: ..." (a read-only data root).
  Result<Held> Hold();

 private:
  // Both are called with the mutex and the file lock held.
  Result<std::vector<InstalledTool>> loadLocked();
  Status writeLocked(std::vector<InstalledTool> records);
  Status ensureDir();
  // Writers hold the lock file exclusively; readers share it, and read
  // without it where they may not write (see FileLock::acquireShared).
  // Under a `Hold` both give no lock of their own: the held one covers them.
  Result<util::FileLock> lockFile();
  Result<std::optional<util::FileLock>> writeLock();
  Result<std::optional<util::FileLock>> readLock();

  std::string path_;
  // Recursive, so that a holder's thread can call the operations.
  std::recursive_mutex mu_;
  int holds_ = 0;                       // guarded by mu_
  std::optional<util::FileLock> held_;  // the file lock of the holds
};

// Orders records by tool id, then version, both byte-wise.
void sortInstalled(std::vector<InstalledTool>& records);
bool sameInstall(const std::string& toolID, const std::string& version, const InstalledTool& record);
// Trimmed, non-empty, unique entries in byte order.
std::vector<std::string> dedupeStrings(const std::vector<std::string>& list);

}  // namespace jev::metadata
