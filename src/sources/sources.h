// Catalog sources: course catalogs a teacher publishes (a signed tarball or
// a git repository) that a student's jev follows. The sources are listed in
// `<data root>/sources.yaml`; each tree lives in `<data root>/sources/<name>/`
// (its `catalog/` and `profiles/` folders), a tarball's pinned public key in
// `<data root>/sources/<name>.asc`. A new tree is fetched into a staging
// folder beside the trees, checked in full (signature, every file loads and
// validates, no tool address but https or loopback http) and only then
// swapped in with one rename: a failure leaves the old tree as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/fields.h"
#include "util/json_fwd.h"

namespace jev::sources {

inline constexpr std::string_view kArchive = "archive";
inline constexpr std::string_view kGit = "git";

// One source as sources.yaml records it.
struct Source {
  std::string Name{};
  std::string Kind{};         // kArchive or kGit
  std::string URL{};          // an archive's address, a repository's address or absolute path
  std::string Fingerprint{};  // the pinned key's; empty for git and unsigned archives
  std::string Pin{};          // the archive's SHA-256, or the repository's commit
  std::string Updated{};      // the last fetch that changed or confirmed the tree (RFC 3339, UTC)
  int64_t Tools = 0;
  int64_t Profiles = 0;

  bool unsignedArchive() const { return Kind == kArchive && Fingerprint.empty(); }
};

constexpr auto fieldsOf(std::type_identity<Source>) {
  using util::records::field;
  using S = Source;
  return util::records::table<S>(field("name", &S::Name), field("kind", &S::Kind), field("url", &S::URL),
                                 field("fingerprint", &S::Fingerprint), field("pin", &S::Pin),
                                 field("updated", &S::Updated), field("tools", &S::Tools),
                                 field("profiles", &S::Profiles))
      .yaml("a mapping (a source)");
}

util::json::Json toJson(const Source& s);

// The record file, a source's tree and its pinned key.
std::string sourcesFile(const std::string& dataRoot);
std::string treeDir(const std::string& dataRoot, const std::string& name);
std::string keyFile(const std::string& dataRoot, const std::string& name);

// Refuses a name that is not one safe path element of letters, digits, '-'
// and '_' (starting with a letter or digit): "invalid source name <q>: ...".
Status checkName(std::string_view name);

// The sources in the order added; none when sources.yaml is missing.
// "read <file>: <why>" for a file that cannot be read or parsed.
Result<std::vector<Source>> readSources(const std::string& dataRoot);
// Replaces sources.yaml durably.
Status writeSources(const std::string& dataRoot, const std::vector<Source>& sources);

// A source's tree as the catalog lays it over the built-in one.
struct Layer {
  std::string Name{};
  std::string Dir{};  // the tree: its catalog/ and profiles/ folders
};
// The layers of the recorded sources, in the order added.
Result<std::vector<Layer>> layers(const std::string& dataRoot);

// How the commands reach the network and the data root.
struct Options {
  std::string DataRoot{};
  bool Offline = false;
  std::chrono::seconds Timeout{300};  // each fetch or git run as a whole
};

struct AddRequest {
  std::string Name{};
  std::string Location{};  // an https (or loopback http) .tar.gz / .tgz address, else a git address or path
  std::string KeyFile{};   // an archive's public key; empty: none
  bool Insecure = false;   // an archive without a key is accepted
};

// Fetches, checks and records a new source. Fails for a taken name, an
// archive without a key (unless Insecure), a key file holding a secret key,
// offline mode, and any failure of the fetch or the check of the tree.
Result<Source> add(const Options& opts, const AddRequest& req);

struct UpdateOutcome {
  enum class State { Unchanged, Updated, Failed };
  std::string Name{};
  State State = State::Unchanged;
  int64_t ToolsChanged = 0;
  int64_t ProfilesChanged = 0;
  std::optional<Error> Failure{};  // names the source
};

// Fetches the named sources (every one when `names` is empty) and swaps in
// each tree that changed and checks out. A name not recorded is an error
// before anything is fetched; so is offline mode.
Result<std::vector<UpdateOutcome>> update(const Options& opts, const std::vector<std::string>& names);

// Forgets a source and removes its tree and key.
Status remove(const Options& opts, const std::string& name);

// How many days after its last update a source is called stale.
inline constexpr int kStaleDays = 7;
// "<name> was last updated <n> days ago: run jev catalog update" for each
// source last updated more than kStaleDays before `now`.
std::vector<std::string> staleLines(const std::vector<Source>& sources, std::time_t now);
// The current time as formatNow reads it (tests fix it with util::FixedNow).
std::time_t now();
// Seconds since the epoch of an RFC 3339 UTC time; nothing when unreadable.
std::optional<std::time_t> parseTime(const std::string& text);

}  // namespace jev::sources
