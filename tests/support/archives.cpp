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

}  // namespace jev::test
