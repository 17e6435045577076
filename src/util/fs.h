// File-system helpers that report failures as `Error`s with the OS code kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace jev::util {

// The whole content of the file at `path` ("open <path>: <reason>" on failure).
Result<std::string> readFile(const std::string& path);

// True when `path` exists and is not a directory (links are followed).
bool fileExists(const std::string& path);

// True when `path` exists and is a directory (links are followed).
bool dirExists(const std::string& path);

// What a walk callback wants next.
enum class WalkAction { Continue, SkipDir, Stop };

// One entry of a walk: its path (the root as given, joined with the names
// below it), whether it is a directory, and the error met at it, if any.
struct WalkEntry {
  const std::string& path;
  bool isDir;
  const Error* error;
};
using WalkFn = std::function<WalkAction(const WalkEntry&)>;

// Walks the tree at `root` depth first, each directory's entries in byte
// order of their names and right after the directory itself. Links are not
// followed. An entry that cannot be examined, or a directory that cannot be
// listed, is reported to `fn` with its error ("lstat <root>: ..." for the
// root, "open <dir>: ..." for a listing).
void walkDir(const std::string& root, const WalkFn& fn);

}  // namespace jev::util
