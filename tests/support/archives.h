// Archives made by the tests, entry by entry, with libarchive's writer.
#pragma once

#include <string>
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

// Writes `entries` in order to `path`, as a tar.gz, tar.bz2 or zip by the
// path's suffix (".tar.gz"/".tgz", ".tar.bz2", ".zip"). Throws on failure.
void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

// The entries of the archive at `path`, in order: names, types, permission
// bits, file contents and link targets. Throws when it cannot be opened.
std::vector<ArchiveEntry> readArchive(const std::string& path);

}  // namespace jev::test
