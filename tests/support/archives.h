// Archives made by the tests, entry by entry, with libarchive's writer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jev::test {

struct ArchiveEntry {
  enum class Type { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Type type = Type::File;
  unsigned mode = 0644;
  std::string data{};  // file content, or the link target
};

inline ArchiveEntry file(std::string name, std::string data = "x", unsigned mode = 0644) {
  return {std::move(name), ArchiveEntry::Type::File, mode, std::move(data)};
}
inline ArchiveEntry dir(std::string name, unsigned mode = 0755) {
  return {std::move(name), ArchiveEntry::Type::Dir, mode, ""};
}
inline ArchiveEntry symlink(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Type::Symlink, 0777, std::move(target)};
}
inline ArchiveEntry hardlink(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Type::Hardlink, 0644, std::move(target)};
}

// Writes `entries` in order to `path`, as a zip (".zip") or a tar
// compressed by the path's suffix: bzip2 (".tar.bz2", ".tbz2"), xz
// (".tar.xz", ".txz"), zstd (".tar.zst", ".tzst"), else gzip. Throws on
// failure.
void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

// Writes `data` to `path` compressed as one gzip, xz (".xz") or zstd
// (".zst") stream, as a single compressed executable is shipped.
void writeCompressed(const std::string& path, const std::string& data);

// Writes a compressed tar (by the path's suffix, as writeArchive) holding
// `files` files of `mebibytes` MiB of zeros each, named `name` (one file) or `name`.1,
// `name`.2, ..., as a real bomb does: the compressed stream is a member for
// each tar header and one member of 1 MiB of zeros written over and over
// (readers take concatenated members as one stream), so gigabytes take
// milliseconds and kilobytes to make. A path of a single compressed file
// (".gz", ".xz", ".zst" without a tar) gets the zeros alone.
void writeZeroBomb(const std::string& path, const std::string& name, unsigned mebibytes, unsigned files = 1);

// Writes a zip holding the one file `name` of `actual` zero bytes whose
// headers say it holds `declared` bytes (both below 4 GiB).
void writeZipDeclaring(const std::string& path, const std::string& name, uint32_t actual, uint32_t declared);

// Replaces the first `from` in the file at `path` with `to`, of the same
// length (in a zip, an entry's local header comes before its listing).
void replaceFirst(const std::string& path, const std::string& from, const std::string& to);

// Rewrites the central directory of the zip at `path` (no zip64) to list,
// in this order, the original entries that `listing` names by index, each
// under the name beside it; an index may come twice or not at all.
void relistZip(const std::string& path, const std::vector<std::pair<size_t, std::string>>& listing);

// The entries of the archive at `path`, in order: names, types, permission
// bits, file contents and link targets. Throws when it cannot be opened.
std::vector<ArchiveEntry> readArchive(const std::string& path);

}  // namespace jev::test
