// What the files of the sources library share: signatures, fetching, the
// check of a tree.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "catalog/tool.h"
#include "profiles/profile.h"
#include "util/error.h"

namespace jev::sources::detail {

// The fingerprint (upper-case hex) of the one primary public key in the file
// at `path`. Refuses a file that holds a secret key, no key or several.
Result<std::string> keyFingerprint(const std::string& path);

// Checks the detached signature `sigPath` (armoured or binary) of `dataPath`
// against the keys of `keyPath` alone: every signature in the file must
// verify, so one by any other key fails.
Status verifySignature(const std::string& dataPath, const std::string& sigPath, const std::string& keyPath);

// GETs `url` into the new file `dest`, at most `maxBytes` of it; any answer
// but 200 fails as "fetch <url>: HTTP <status>".
Status download(const std::string& url, const std::string& dest, uint64_t maxBytes, std::chrono::seconds timeout);

// Whether `url` is https, or http to a loopback address.
bool isSafeAddress(std::string_view url);

// Clones `url` shallow into `dir` (which must not exist) and gives the
// commit it checked out.
Result<std::string> gitClone(const std::string& url, const std::string& dir, std::chrono::seconds timeout);
// Whether `newer` descends from `older` in the clone at `dir` (deepened
// first when it is shallow). An unknown `older` does not.
Result<bool> gitDescends(const std::string& dir, const std::string& older, const std::string& newer,
                         std::chrono::seconds timeout);

// Everything a tree holds, loaded and validated.
struct Tree {
  std::vector<catalog::Tool> Tools{};
  std::vector<profiles::Profile> Profiles{};
};
// Loads every file of `dir`'s catalog/ and profiles/ (each may be missing,
// not both) and refuses a tool address that is not https or loopback http.
Result<Tree> loadTree(const std::string& dir);
// The folder of an unpacked archive that holds catalog/ or profiles/: the
// top, or its one folder when that is all there is.
Result<std::string> treeRoot(const std::string& unpacked);
// How many tools and profiles differ between two trees (added, removed or
// changed).
std::pair<int64_t, int64_t> changes(const Tree& before, const Tree& after);

}  // namespace jev::sources::detail
