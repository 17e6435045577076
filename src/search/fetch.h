// Community profiles fetched from their repositories: every download
// bounded, the profile validated strictly, file names cleaned, and dotfiles
// refused unless they are plain printable text without command-execution
// idioms or credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "search/github.h"
#include "util/error.h"

namespace jev::search {

// A community profile as its profile.yaml states it.
struct ProfileBundle {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Version{};
  std::vector<std::string> Tools{};
  std::vector<std::string> Dotfiles{};
  std::string SourceRepo{};  // where it was fetched from; never read from the file
};

inline constexpr uint64_t kMaxProfileBytes = 64 << 10;
inline constexpr uint64_t kMaxDotfileBytes = 1 << 20;

// GETs `url` through fetchClient: the body of a 200 answer of at most
// `maxBytes`. "not found (HTTP 404)", "response exceeds %d-byte limit",
// "unexpected HTTP status %d".
Result<std::string> fetchRaw(const std::string& url, uint64_t maxBytes);

// profile.yaml of the repository, parsed, validated and cleaned; tools not
// in a non-empty `knownToolIDs` are dropped.
Result<ProfileBundle> Fetch(const Provider& provider, const std::string& repoURL,
                            const std::set<std::string>& knownToolIDs);
// dotfiles/<name> of the repository, refused unless isSafeConfig accepts it.
Result<std::string> FetchDotfile(const Provider& provider, const std::string& repoURL, const std::string& filename);

Result<ProfileBundle> parseBundle(std::string_view yaml);
// Fails on a missing or malformed id or name; clears a description or
// version that does not fit, and drops tool ids that are not slugs.
Status validateBundle(ProfileBundle& b);
// The name trimmed, without leading slashes, cleaned; none when it is empty,
// holds "..", cleans to "." or has characters outside [a-zA-Z0-9._/-].
std::optional<std::string> sanitizeFilename(std::string_view name);
std::vector<std::string> sanitizeAndDedupeDotfiles(const std::vector<std::string>& dotfiles);
std::vector<std::string> filterAndDedupeKnownTools(const std::vector<std::string>& tools,
                                                   const std::set<std::string>& knownToolIDs);

struct SafeVerdict {
  bool ok = false;
  std::string reason{};
};
SafeVerdict isSafeConfig(std::string_view content);

}  // namespace jev::search
