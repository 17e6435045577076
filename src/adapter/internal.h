// Helpers shared by the adapter's own files (and its tests): the marked
// blocks in start-up files, appending to them, and the file copy under the
// dotfile strategies. Nothing outside the adapter includes this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "util/error.h"

namespace jev::adapter {

// The text that marks a block jev wrote into a shell start-up file.
inline constexpr const char* kPathMarkerPrefix = "# ===== JEV";

// The block jev appends to a start-up file: a line break, a header dated
// today ("# ===== JEV Configuration (Added YYYY-MM-DD) ====="), `content`, a
// line break and the footer line.
std::string markerBlock(const std::string& content);

// The contents of the jev blocks in `text`, in order: the lines between a
// header (a line that begins with the marker prefix) and the next footer,
// without the final line break; a block left open runs to the end.
std::vector<std::string> markerBlockContents(std::string_view text);

// Whether the file at `path` can be read and holds a block with exactly
// `content`.
bool holdsBlockWith(const std::string& path, std::string_view content);

// Replaces `dst` whole with a copy of the regular file `src`: written to a
// temporary file beside it, flushed and renamed into place, so that a failed
// copy leaves the old file. A link at `dst` is written through (the linked
// file is replaced, the link stays); an existing file keeps its permission
// bits, a new one is made 0644 (before the umask). Refuses a
// source that is not a regular file, or that is the very file `dst` names.
// Fails as "copyFile: open src %q: ...", "copyFile: create dst %q: ...",
// "copyFile: copy %q → %q: ...", or the flush error itself.
Status copyFile(const std::string& src, const std::string& dst);

// What one archive may expand to: a small archive must not fill the disk.
// Past both kBombFloorBytes and kBombRatio times its own size an archive is
// taken for a bomb; no archive passes kMaxExtractedBytes.
inline constexpr uint64_t kMaxExtractedBytes = 8ULL << 30;  // 8 GiB
inline constexpr uint64_t kBombFloorBytes = 1ULL << 30;     // 1 GiB
inline constexpr uint64_t kBombRatio = 200;
inline constexpr uint64_t kMaxExtractedEntries = 200'000;

// The most bytes an archive of `archiveSize` bytes may expand to.
uint64_t extractionLimit(uint64_t archiveSize);

// ExtractArchive with `maxBytes` as the limit on what the archive expands
// to, counting each file's declared size before it is written and any data
// beyond it as it arrives: "adapter: extractTar: archive expands beyond
// <maxBytes> bytes: refused" (extractZip for a zip).
Status extractArchive(const std::string& archive, const std::string& dest, uint64_t maxBytes);

// extractArchive with the format given (empty: by the suffix); a
// single-file format becomes `single`, a relative path below `dest`.
Status extractArchiveAs(const std::string& archive, const std::string& dest, const std::string& format,
                        const std::string& single, uint64_t maxBytes);

// What a zip's central directory (the listing every zip tool shows) says of
// the entries libarchive's seekable reader returns: their names, in its
// order (by the offset of their local header, an offset listed twice read
// once), and the sum of their uncompressed sizes. Fails when the directory
// cannot be found or read whole.
struct ZipListing {
  std::vector<std::string> names;
  uint64_t declaredBytes = 0;
};
Result<ZipListing> zipCentralListing(const std::string& path);

// `base` joined with the entry name `name` and cleaned, when that stays
// `base` or below it (an absolute name lands below `base`); else "path
// traversal attempt in archive: %q". `base` must be clean.
Result<std::string> safeJoin(const std::string& base, const std::string& name);

// Before a staged tree is promoted: every link in it, followed on disk link
// by link (at most 40 hops), must end inside `root`; and every file and
// directory in it is flushed to stable storage. The one exception, only for
// a tree jev built with pip (`pythonEnv`), is a Python virtual environment's
// interpreter link (see venvInterpreterLink) whose target is a python3
// executable in the `home` directory that the environment's own
// venv/pyvenv.cfg names.
Status checkLinksInside(const std::string& root, bool pythonEnv);
// Whether a link at `rel` (relative to the installation) to `target` has the
// shape of a virtual environment's interpreter link: `rel` is
// venv/bin/python, python3 or python3.<n>, `target` a clean absolute path
// whose last element is python3 or python3.<n>. Extraction lets such links
// through; checkLinksInside holds them to the environment's home.
bool venvInterpreterLink(std::string_view rel, std::string_view target);
Status syncTree(const std::string& root);

// Before a staged tree is promoted: each of `names` is a file (or a link
// that leads to one) in the directory `binDir` below `root`, so no link in
// bin is left dangling. Fails as "missing executable %q: the archive has no
// file %q" (the name, its path inside the installation).
Status checkExecutables(const std::string& root, const std::string& binDir, const std::vector<std::string>& names);

// Where each executable of `bundle` lies in the staged tree `root`, as a
// path relative to it: the bundle's BinPath (for its one name), else
// <bin dir>/<name>, else (when the bundle names no bin directory) the one
// regular executable file of that name anywhere in the tree. Each must be a regular file with its owner's
// execute bit, inside `root` whatever links lead to it. Fails as "missing
// executable %q: the archive has no file %q", "executable %q: %d files of
// that name (...): the method needs a bin_path", "executable %q: %q leads
// outside the installation", "executable %q: %q is not a regular file" or
// "executable %q: %q is not executable".
Result<std::vector<std::string>> locateExecutables(const std::string& root, const Bundle& bundle);

// Today's local date as "YYYY-MM-DD" (`dashes`) or "YYYYMMDD".
std::string localDate(bool dashes);

}  // namespace jev::adapter
