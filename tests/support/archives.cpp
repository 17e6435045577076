#include "archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace jev::test {

void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (path.ends_with(".zip")) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    if (path.ends_with(".tar.bz2")) {
      archive_write_add_filter_bzip2(a.get());
    } else {
      archive_write_add_filter_gzip(a.get());
    }
  }
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    using T = ArchiveEntry::Type;
    mode_t type = e.type == T::Dir          ? AE_IFDIR
                  : e.type == T::Symlink    ? AE_IFLNK
                  : e.type == T::Fifo       ? AE_IFIFO
                  : e.type == T::CharDevice ? AE_IFCHR
                                            : AE_IFREG;
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), e.mode);
    if (e.type == T::Symlink) archive_entry_set_symlink(entry.get(), e.data.c_str());
    if (e.type == T::Hardlink) archive_entry_set_hardlink(entry.get(), e.data.c_str());
    if (e.type == T::CharDevice) archive_entry_set_rdev(entry.get(), makedev(1, 3));
    bool hasData = e.type == T::File;
    archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN) {
      throw std::runtime_error(archive_error_string(a.get()));
    }
    if (hasData && !e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
}

std::vector<ArchiveEntry> readArchive(const std::string& path) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  std::vector<ArchiveEntry> entries;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
    ArchiveEntry out{archive_entry_pathname(e)};
    out.mode = archive_entry_perm(e);
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        out.type = ArchiveEntry::Type::Dir;
        break;
      case AE_IFLNK:
        out.type = ArchiveEntry::Type::Symlink;
        out.data = archive_entry_symlink(e);
        break;
      default:
        out.type = ArchiveEntry::Type::File;
        out.data.resize(static_cast<size_t>(archive_entry_size(e)));
        if (!out.data.empty()) archive_read_data(a.get(), out.data.data(), out.data.size());
    }
    entries.push_back(std::move(out));
  }
  return entries;
}

}  // namespace jev::test
