/*
 * Fills a LibArchive by pairing each libarchive symbol name with the field that will hold its
 * address, through loadOnce and loadFunctions from dynlib. Every field's type is taken with
 * decltype from libarchive's own header, so each pointer carries the library's declared signature.
 * The pairing is written by hand, though, so a name must spell the same function as the field's
 * decltype, or that field is called with the wrong signature. A new function needs both a field in
 * the struct and an entry in this list. Callers get a pointer to the shared table or the loader's
 * error, and must go through it instead of calling libarchive directly.
 */
#include "util/libarchive.h"

#include "util/dynlib.h"

namespace jev::util {

Result<const LibArchive*> libArchive() {
  return loadOnce<LibArchive>([](LibArchive& a) {
    // The soname fixes the library's ABI major version; the pointer types above assume headers of
    // that same version.
    return loadFunctions("libarchive.so.13",
                         {
                             {"archive_entry_new", a.entry_new},
                             {"archive_entry_free", a.entry_free},
                             {"archive_entry_filetype", a.entry_filetype},
                             {"archive_entry_hardlink", a.entry_hardlink},
                             {"archive_entry_pathname", a.entry_pathname},
                             {"archive_entry_perm", a.entry_perm},
                             {"archive_entry_size", a.entry_size},
                             {"archive_entry_symlink", a.entry_symlink},
                             {"archive_entry_set_pathname", a.entry_set_pathname},
                             {"archive_entry_set_size", a.entry_set_size},
                             {"archive_entry_set_filetype", a.entry_set_filetype},
                             {"archive_entry_set_perm", a.entry_set_perm},
                             {"archive_entry_set_mtime", a.entry_set_mtime},
                             {"archive_entry_set_uid", a.entry_set_uid},
                             {"archive_entry_set_gid", a.entry_set_gid},
                             {"archive_entry_set_symlink", a.entry_set_symlink},
                             {"archive_error_string", a.error_string},
                             {"archive_read_new", a.read_new},
                             {"archive_read_free", a.read_free},
                             {"archive_read_support_filter_gzip", a.read_support_filter_gzip},
                             {"archive_read_support_filter_bzip2", a.read_support_filter_bzip2},
                             {"archive_read_support_filter_xz", a.read_support_filter_xz},
                             {"archive_read_support_filter_zstd", a.read_support_filter_zstd},
                             {"archive_read_support_format_gnutar", a.read_support_format_gnutar},
                             {"archive_read_support_format_tar", a.read_support_format_tar},
                             {"archive_read_support_format_zip_seekable", a.read_support_format_zip_seekable},
                             {"archive_read_support_format_raw", a.read_support_format_raw},
                             {"archive_read_open_filename", a.read_open_filename},
                             {"archive_read_next_header", a.read_next_header},
                             {"archive_read_data_block", a.read_data_block},
                             {"archive_write_new", a.write_new},
                             {"archive_write_free", a.write_free},
                             {"archive_write_add_filter_gzip", a.write_add_filter_gzip},
                             {"archive_write_set_format_pax_restricted", a.write_set_format_pax_restricted},
                             {"archive_write_open_filename", a.write_open_filename},
                             {"archive_write_header", a.write_header},
                             {"archive_write_data", a.write_data},
                             {"archive_write_close", a.write_close},
                         });
  });
}

}  // namespace jev::util
