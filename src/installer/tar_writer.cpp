// Packing a directory into a gzip-compressed tar archive, with libarchive's
// writer (loaded on first use).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "installer/package_managers.h"
#include "util/fs.h"
#include "util/libarchive.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::installer {

namespace {

Error archiveError(const util::LibArchive& w, archive* a) {
  const char* msg = w.error_string(a);
  // A null message from libarchive is replaced so that Error always gets text.
  return Error(msg != nullptr ? msg : "unknown archive error");
}

// Writes one entry (and a regular file's content) at `rel`.
Status writeEntry(const util::LibArchive& w, archive* a, const std::string& full, const std::string& rel) {
  struct stat st {};
  // lstat rather than stat, so a symlink is stored as a link and its target is never followed into
  // the archive.
  if (::lstat(full.c_str(), &st) != 0) return fail(Error::fromErrno("lstat", full, errno));
  std::string target;
  if (S_ISLNK(st.st_mode)) {
    auto link = util::readLink(full);
    if (!link) return fail(errorf("archive: file info header {}: {}", util::goQuote(rel), link.error()));
    target = std::move(*link);
  } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    // Sockets, devices and fifos fail the whole archive rather than being silently dropped.
    return fail(errorf("archive: file info header {}: not a file, directory or link", util::goQuote(rel)));
  }
  archive_entry* e = w.entry_new();
  w.entry_set_pathname(e, rel.c_str());
  w.entry_set_filetype(e, S_ISDIR(st.st_mode) ? AE_IFDIR : S_ISLNK(st.st_mode) ? AE_IFLNK : AE_IFREG);
  // 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
  w.entry_set_perm(e, st.st_mode & 07777);
  // Only regular files carry data; directories and links are written with size 0.
  w.entry_set_size(e, S_ISREG(st.st_mode) ? st.st_size : 0);
  w.entry_set_mtime(e, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  w.entry_set_uid(e, st.st_uid);
  w.entry_set_gid(e, st.st_gid);
  if (S_ISLNK(st.st_mode)) w.entry_set_symlink(e, target.c_str());
  int rc = w.write_header(a, e);
  // The entry is freed before the header result is checked, so it is released on both paths.
  w.entry_free(e);
  if (rc != ARCHIVE_OK) return fail(errorf("archive: write header {}: {}", util::goQuote(rel), archiveError(w, a)));
  if (!S_ISREG(st.st_mode)) return {};
  // O_NOFOLLOW makes the open fail if the path became a symlink after lstat saw a regular file.
  util::UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(errorf("archive: open {}: {}", util::goQuote(full), Error::fromErrno("open", full, errno)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is retried; any other error stops this entry and, through the
    // caller, the walk.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errorf("archive {}: {}", rel, Error::fromErrno("read", full, errno)));
    if (n == 0) break;
    if (w.write_data(a, buf, size_t(n)) < 0) return fail(errorf("archive {}: {}", rel, archiveError(w, a)));
  }
  return {};
}

}  // namespace

// Writes srcDir's contents as <toolID>-<version>.tar.gz in a fresh directory under $TMPDIR (or
// /tmp). On success the caller gets the path and a cleanup that removes the whole directory; on
// failure that directory is removed before returning.
Result<PackedArchive> buildTarGz(const std::string& srcDir, const std::string& toolID, const std::string& version) {
  auto w = util::libArchive();
  if (!w) return fail(w.error());
  std::string templ = util::path::Join({util::getenvOr("TMPDIR", "/tmp"), "jev-archive-" + toolID + "-XXXXXX"});
  if (::mkdtemp(templ.data()) == nullptr) return fail(Error::fromErrno("mkdtemp", templ, errno));
  std::string dir = templ;
  auto cleanup = [dir] { (void)util::removeAll(dir); };
  std::string path = util::path::Join({dir, toolID + "-" + version + ".tar.gz"});

  archive* a = (*w)->write_new();
  // st carries the first failure, and each later step runs only while st is still OK.
  Status st = a != nullptr ? Status{} : fail(Error("archive: cannot start a writer"));
  // The gzip filter and the restricted pax format must both be set before write_open_filename
  // opens the file.
  if (st && ((*w)->write_add_filter_gzip(a) != ARCHIVE_OK || (*w)->write_set_format_pax_restricted(a) != ARCHIVE_OK ||
             (*w)->write_open_filename(a, path.c_str()) != ARCHIVE_OK)) {
    st = fail(archiveError(**w, a));
  }
  if (st) {
    util::walkDir(srcDir, [&](const util::WalkEntry& e) {
      if (e.error != nullptr) {
        st = fail(*e.error);
        return util::WalkAction::Stop;
      }
      // srcDir itself gets no entry, so every entry path in the archive is relative to it.
      if (e.path == srcDir) return util::WalkAction::Continue;
      auto rel = util::path::Rel(srcDir, e.path);
      if (!rel) {
        st = fail(errorf("archive: rel path {}: not below {}", util::goQuote(e.path), srcDir));
      } else {
        st = writeEntry(**w, a, e.path, *rel);
      }
      // Stopping on the first failure leaves st holding that error for the cleanup below.
      return st ? util::WalkAction::Continue : util::WalkAction::Stop;
    });
  }
  if (a != nullptr) {
    // Closing finishes the gzip stream; its error is reported only when nothing failed earlier,
    // and the writer is freed in every case.
    if ((*w)->write_close(a) != ARCHIVE_OK && st) st = fail(archiveError(**w, a));
    (*w)->write_free(a);
  }
  if (!st) {
    cleanup();
    return fail(st.error());
  }
  return PackedArchive{path, cleanup};
}

}  // namespace jev::installer
