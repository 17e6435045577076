// What the commands share: the engine for one command run, the wrappers
// around a failure to make it, the numbered results of the last search, and
// the report of a profile application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "profiles/profile.h"
#include "util/error.h"

namespace jev::cli {

// The engine for this command run, with the built-in catalog and profile
// trees handed to it; commands reach it through its API alone.
Result<std::unique_ptr<engine::Api>> newEngine();

// "failed to initialize engine: <err>".
Error wrapInitEngineErr(const Error& err);
// "engine: <err>".
Error wrapEngineErr(const Error& err);

// One numbered result of a search, as kept in last-search.json.
struct lastSearchItem {
  int64_t N = 0;
  std::string Type{};  // "tool", "profile" or "bundle"
  std::string ID{};    // tool or profile id; "" for a bundle
  std::string URL{};   // a bundle's repository address; "" otherwise
  std::string Name{};  // a bundle's "owner/repo"; "" otherwise
};

struct lastSearch {
  std::string Query{};
  std::vector<lastSearchItem> Items{};
};

// Replaces <jevRoot>/last-search.json with the results just printed. Best
// effort: a failure leaves the older file, and is not reported.
void saveLastSearch(const std::string& jevRoot, const std::string& query, const std::vector<lastSearchItem>& items);

// What a command argument stands for: the argument itself (Kind ""), or the
// id or address behind a result number of the last search.
struct resolvedArg {
  std::string Text{};
  std::string Kind{};  // "tool", "profile", "bundle", or "" for no number
};
Result<resolvedArg> resolveArg(const std::string& jevRoot, const std::string& arg);

// "<id>@<version>" split at its first "@" unless that is the first
// character; no "@" gives an empty version.
struct toolSpec {
  std::string ID{};
  std::string Version{};
};
toolSpec splitToolSpec(const std::string& arg);

// The OK/SKIP/FAIL line of every tool and the closing count line.
void printProfileReport(const profiles::Profile& profile, const engine::ProfileResult& result);

// The profile's tool ids, ", "-separated.
std::string joinedToolIDs(const profiles::Profile& profile);

}  // namespace jev::cli
