// Download mirrors for classrooms and offline labs: where a release
// archive's address lies below a mirror (a base address any static web
// server serves, or a folder), copying only bytes whose SHA-256 the catalog
// names, and writing a mirror's tree for the artifacts of some tools.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/tool.h"
#include "util/error.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/log.h"

namespace jev::installer {

// Whether `mirror` is a folder (an absolute path), not an http(s) address.
bool isFolderMirror(const std::string& mirror);

// "<host>/<path>" of an http or https address, cleaned: "//" and "."
// elements dropped. Addresses come from catalogs, so anything that could
// leave the mirror's folder or be read otherwise by a web server is refused
// ("not mirrorable: ..."): another scheme, a host that is empty or not a
// plain host name (letters, digits, "-" and "." and an optional ":port";
// user names refused), a ".." element, no file name, a query or fragment,
// "%", "\", white space or control characters.
Result<std::string> mirrorRelativePath(const std::string& url);

// Where `url` lies in `mirror`: "<mirror>/<host>/<path>" for an address, the
// path below the folder for a folder mirror. Fails as mirrorRelativePath.
Result<std::string> mirrorLocation(const std::string& mirror, const std::string& url);

// Told of each chunk copied; the first call comes with the declared length
// (0 or less when unknown).
using ChunkObserver = std::function<void(std::string_view chunk, int64_t total)>;

// Copies `source` (an http(s) address fetched with `client`, else a local
// file) to `dest` through a temporary file beside it that is renamed into
// place only when the bytes' SHA-256 equals `expectedSHA256` (any case).
// The bytes copied; fails as "status <n>", "SHA-256 mismatch: expected <a>,
// got <b>", or with the cause of a failed read or write.
Result<uint64_t> fetchVerified(util::http::Client& client, const std::string& source, const std::string& dest,
                               const std::string& expectedSHA256,
                               util::AtomicFile::Durability durability = util::AtomicFile::Durability::Synced,
                               const ChunkObserver& observer = {});

// One file a mirror holds.
struct MirrorArtifact {
  std::string URL{};
  std::string SHA256{};
};

// Every http artifact of `tools`: each version's http methods and binaries,
// for every platform they list, each address once, in catalog order.
std::vector<MirrorArtifact> mirrorArtifacts(const std::vector<const catalog::Tool*>& tools);

struct MirrorSummary {
  int Files = 0;       // written now
  uint64_t Bytes = 0;  // of the files written now
  int Skipped = 0;     // already there with the right hash
  int Failed = 0;
};

// What happened to one artifact: "ok", "skip" or "fail" with `Err`.
struct MirrorEvent {
  std::string Path{};  // "<host>/<path>", else the address
  std::string Kind{};
  uint64_t Bytes = 0;
  std::optional<Error> Err{};
};

// Writes each artifact to "<dir>/<host>/<path>" after its hash matched,
// skipping files already there with the right hash. Artifacts without a
// usable SHA-256 fail ("no SHA-256 in the catalog"): a mirror serves only
// bytes the catalog names. `onEvent` hears of each artifact as it is done.
MirrorSummary writeMirror(const std::string& dir, const std::vector<MirrorArtifact>& artifacts,
                          util::http::Client& client, const std::function<void(const MirrorEvent&)>& onEvent);

}  // namespace jev::installer
