// Archive extraction. libarchive only reads; every file, directory and link
// is created here, below a directory descriptor of the destination, one path
// element at a time and never through a symbolic link, so no entry can reach
// outside the destination whatever its name, its link target or the order
// of entries.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/dynlib.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

using util::goQuote;
using util::UniqueFd;

// libarchive's reading functions, loaded on first use: the library and the
// ICU it drags in cost every command its start-up time otherwise.
struct LibArchive {
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_perm) entry_perm;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_read_data_skip) read_data_skip;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_open_filename) read_open_filename;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_filter_bzip2) read_support_filter_bzip2;
  decltype(&::archive_read_support_format_gnutar) read_support_format_gnutar;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
};

Result<const LibArchive*> loadLibArchive() {
  static const Result<LibArchive> api = []() -> Result<LibArchive> {
    auto so = util::DynamicLibrary::open("libarchive.so.13");
    if (!so) return fail(so.error());
    LibArchive a{};
    bool ok = true;
    ok = (*so)->get(a.entry_filetype, "archive_entry_filetype") && ok;
    ok = (*so)->get(a.entry_hardlink, "archive_entry_hardlink") && ok;
    ok = (*so)->get(a.entry_pathname, "archive_entry_pathname") && ok;
    ok = (*so)->get(a.entry_perm, "archive_entry_perm") && ok;
    ok = (*so)->get(a.entry_size, "archive_entry_size") && ok;
    ok = (*so)->get(a.entry_symlink, "archive_entry_symlink") && ok;
    ok = (*so)->get(a.error_string, "archive_error_string") && ok;
    ok = (*so)->get(a.read_data_block, "archive_read_data_block") && ok;
    ok = (*so)->get(a.read_data_skip, "archive_read_data_skip") && ok;
    ok = (*so)->get(a.read_free, "archive_read_free") && ok;
    ok = (*so)->get(a.read_new, "archive_read_new") && ok;
    ok = (*so)->get(a.read_next_header, "archive_read_next_header") && ok;
    ok = (*so)->get(a.read_open_filename, "archive_read_open_filename") && ok;
    ok = (*so)->get(a.read_support_filter_gzip, "archive_read_support_filter_gzip") && ok;
    ok = (*so)->get(a.read_support_filter_bzip2, "archive_read_support_filter_bzip2") && ok;
    ok = (*so)->get(a.read_support_format_gnutar, "archive_read_support_format_gnutar") && ok;
    ok = (*so)->get(a.read_support_format_tar, "archive_read_support_format_tar") && ok;
    ok = (*so)->get(a.read_support_format_zip_seekable, "archive_read_support_format_zip_seekable") && ok;
    if (!ok) return fail(Error("libarchive.so.13 lacks a reading function"));
    return a;
  }();
  if (!api) return fail(api.error());
  return &*api;
}

// The loaded functions; only called once `loadLibArchive` has succeeded.
const LibArchive& lib() { return **loadLibArchive(); }

struct ArchiveCloser {
  void operator()(archive* a) const { lib().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

Error archiveError(archive* a) {
  const char* msg = lib().error_string(a);
  return Error(msg != nullptr ? msg : "unknown archive error");
}

Error traversal(std::string_view name) { return errorf("path traversal attempt in archive: {}", goQuote(name)); }

// What kind of archive, and the words its errors use.
struct Format {
  const char* op;  // "extractTar" or "extractZip"
  bool zip;
};

// One extraction: the destination's descriptor, its cleaned path, and the
// limits on what an archive may expand to.
class Extraction {
 public:
  Extraction(UniqueFd root, std::string destClean, Format format)
      : root_(std::move(root)), dest_(std::move(destClean)), format_(format) {}

  Status entry(archive* a, archive_entry* e);

 private:
  Error wrap(const Error& cause) const { return errorf("adapter: {}: {}", format_.op, cause); }
  // The directory that holds the last of `parts`, opened element by element
  // from the destination, creating missing directories (0755) and refusing
  // any element that is a link. The descriptor stays owned by the
  // extraction: archives list most entries of a directory together, and
  // directories are never removed or replaced during an extraction, so the
  // last one opened is kept for the next entry.
  Result<int> openParent(const std::vector<std::string>& parts, std::string_view name);
  // Writes a file from the archive's data (`a`), or holding `linkText`
  // when `a` is null; `size` is the entry's declared size, or 0.
  Status regularFile(archive* a, int dirfd, const std::string& leaf, const std::string& target, mode_t mode,
                     std::string_view linkText, int64_t size = 0);
  Status directory(int dirfd, const std::string& leaf, const std::string& target, mode_t mode, std::string_view name);
  Status symlink(int dirfd, const std::string& leaf, const std::string& target, const std::string& linkname);
  Status countBytes(int64_t n);

  UniqueFd root_;
  std::string dest_;
  Format format_;
  std::string lastParent_;  // relative path of lastParentFd_
  UniqueFd lastParentFd_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
};

Result<int> Extraction::openParent(const std::vector<std::string>& parts, std::string_view name) {
  std::string parentRel;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parentRel += parts[i] + "/";
  if (lastParentFd_ && parentRel == lastParent_) return lastParentFd_.get();
  UniqueFd dir(::dup(root_.get()));
  if (!dir) return fail(Error::fromSyscall("dup", errno));
  std::string at = dest_;  // the directory being opened, for messages
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    at += "/" + parts[i];
    for (int attempt = 0;; ++attempt) {
      int fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        dir.reset(fd);
        break;
      }
      int err = errno;
      struct stat st {};
      if (::fstatat(dir.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return fail(wrap(traversal(name)));  // never write through a link
      }
      if (err != ENOENT || attempt > 0) {
        return fail(errorf("adapter: {}: mkdir parent: {}", format_.op, Error::fromErrno("mkdir", at, err)));
      }
      if (::mkdirat(dir.get(), part, 0755) != 0 && errno != EEXIST) {
        return fail(errorf("adapter: {}: mkdir parent: {}", format_.op, Error::fromErrno("mkdir", at, errno)));
      }
    }
  }
  lastParent_ = std::move(parentRel);
  lastParentFd_ = std::move(dir);
  return lastParentFd_.get();
}

Status Extraction::countBytes(int64_t n) {
  bytes_ += static_cast<uint64_t>(n);
  if (bytes_ > kMaxExtractedBytes) {
    return fail(errorf("adapter: {}: archive expands to more than {} bytes", format_.op, kMaxExtractedBytes));
  }
  return {};
}

Status Extraction::regularFile(archive* a, int dirfd, const std::string& leaf, const std::string& target, mode_t mode,
                               std::string_view linkText, int64_t size) {
  auto writeFailed = [&](const Error& cause) {
    return fail(errorf("adapter: {}: write {}: {}", format_.op, goQuote(target), cause));
  };
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd out(::openat(dirfd, leaf.c_str(), kFlags, mode));
  if (!out && errno == ELOOP) {
    // A link already at the path is replaced, never written through.
    ::unlinkat(dirfd, leaf.c_str(), 0);
    out.reset(::openat(dirfd, leaf.c_str(), kFlags, mode));
  }
  if (!out) {
    return writeFailed(errorf("writeFile: create {}: {}", goQuote(target), Error::fromErrno("open", target, errno)));
  }
  if (a == nullptr) {
    if (auto st2 = countBytes(static_cast<int64_t>(linkText.size())); !st2) return st2;
    if (auto st2 = util::writeAll(out.get(), linkText, target); !st2) {
      return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), st2.error()));
    }
  } else {
    for (;;) {
      const void* buf = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      int rc = lib().read_data_block(a, &buf, &length, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), archiveError(a)));
      if (auto st2 = countBytes(static_cast<int64_t>(length)); !st2) return st2;
      // Sparse files arrive as blocks at offsets: write each where it belongs.
      if (::lseek(out.get(), offset, SEEK_SET) < 0) {
        return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), Error::fromErrno("seek", target, errno)));
      }
      if (auto st2 = util::writeAll(out.get(), std::string_view(static_cast<const char*>(buf), length), target); !st2) {
        return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), st2.error()));
      }
    }
    // A sparse file that ends in a hole still gets its full length.
    if (size > 0 && ::ftruncate(out.get(), size) != 0) {
      return writeFailed(
          errorf("writeFile: write {}: {}", goQuote(target), Error::fromErrno("truncate", target, errno)));
    }
  }
  // No flush per file: the whole tree goes to stable storage in one
  // syncfs before it is promoted (syncTree), which measured faster than
  // starting each file's write-back here.
  if (auto st2 = out.close(target); !st2) return writeFailed(st2.error());
  return {};
}

Status Extraction::directory(int dirfd, const std::string& leaf, const std::string& target, mode_t mode,
                             std::string_view name) {
  struct stat st {};
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};  // an existing directory stays as it is
    if (S_ISLNK(st.st_mode)) return fail(wrap(traversal(name)));
  }
  if (::mkdirat(dirfd, leaf.c_str(), mode) != 0 && errno != EEXIST) {
    return fail(
        errorf("adapter: {}: mkdir {}: {}", format_.op, goQuote(target), Error::fromErrno("mkdir", target, errno)));
  }
  return {};
}

Status Extraction::symlink(int dirfd, const std::string& leaf, const std::string& target, const std::string& linkname) {
  if (linkname.starts_with("/")) {
    return fail(errorf("adapter: extractTar: absolute symlink target {} rejected", goQuote(linkname)));
  }
  std::string resolved = util::path::Join({util::path::Dir(target), linkname});
  if (!util::path::Within(resolved, dest_)) {
    return fail(errorf("adapter: extractTar: symlink target {} escapes extraction directory", goQuote(linkname)));
  }
  struct stat st {};
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};  // something is there already
  if (::symlinkat(linkname.c_str(), dirfd, leaf.c_str()) != 0) {
    return fail(errorf("adapter: extractTar: symlink {}: {}", goQuote(target),
                       Error::fromErrno("symlink", linkname + " " + target, errno)));
  }
  return {};
}

Status Extraction::entry(archive* a, archive_entry* e) {
  if (++entries_ > kMaxExtractedEntries) {
    return fail(errorf("adapter: {}: archive holds more than {} entries", format_.op, kMaxExtractedEntries));
  }
  const char* rawName = lib().entry_pathname(e);
  std::string name = rawName != nullptr ? rawName : "";
  auto target = safeJoin(dest_, name);
  if (!target) return fail(wrap(target.error()));
  std::string rel = util::path::Rel(dest_, *target).value_or(".");
  mode_t type = lib().entry_filetype(e);
  bool isDir = type == AE_IFDIR || (format_.zip && name.ends_with("/"));
  if (rel == ".") {
    if (isDir) return {};  // the destination itself
    return fail(wrap(traversal(name)));
  }
  std::vector<std::string> parts = util::split(rel, "/");
  auto parentFd = openParent(parts, name);
  if (!parentFd) return fail(parentFd.error());
  int parent = *parentFd;
  const std::string& leaf = parts.back();
  mode_t perm = static_cast<mode_t>(lib().entry_perm(e)) & 0777;  // never setuid, setgid or sticky

  if (format_.zip) {
    if (isDir) return directory(parent, leaf, *target, 0755, name);
    // A zip's link entry is written as a file holding the link text.
    const char* linkText = type == AE_IFLNK ? lib().entry_symlink(e) : nullptr;
    if (linkText != nullptr) return regularFile(nullptr, parent, leaf, *target, perm, linkText);
    return regularFile(a, parent, leaf, *target, perm, {}, lib().entry_size(e));
  }
  switch (type) {
    case AE_IFREG:
      return regularFile(a, parent, leaf, *target, perm, {}, lib().entry_size(e));
    case AE_IFDIR:
      return directory(parent, leaf, *target, perm | 0700, name);
    case AE_IFLNK: {
      const char* linkname = lib().entry_symlink(e);
      return symlink(parent, leaf, *target, linkname != nullptr ? linkname : "");
    }
    default:
      return {};  // hard links, devices, FIFOs and the rest are skipped
  }
}

// Reads every entry of an opened archive into `x`.
Status readAll(archive* a, Extraction& x, const Format& format) {
  for (;;) {
    archive_entry* e = nullptr;
    int rc = lib().read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) {
      if (format.zip) return fail(errorf("adapter: extractZip: {}", archiveError(a)));
      return fail(errorf("adapter: extractTar: read header: {}", archiveError(a)));
    }
    // A hard-link entry carries no data of its own in tar; the type decides.
    if (lib().entry_hardlink(e) != nullptr && !format.zip) {
      lib().read_data_skip(a);
      continue;
    }
    if (auto st = x.entry(a, e); !st) return st;
  }
}

// Opens `dest` as the root of the extraction.
Result<UniqueFd> openDest(const std::string& dest, const char* op) {
  UniqueFd fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(errorf("adapter: {}: open destination: {}", op, Error::fromErrno("open", dest, errno)));
  return fd;
}

// Whether the file at `path` begins with the gzip magic bytes.
Status checkGzip(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errorf("adapter: extractTarGz: open: {}", Error::fromErrno("open", path, errno)));
  unsigned char magic[2] = {0, 0};
  ssize_t n = ::read(fd.get(), magic, 2);
  if (n == 0) return fail(errorf("adapter: extractTarGz: gzip reader: {}", Error("EOF")));
  if (n != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return fail(errorf("adapter: extractTarGz: gzip reader: {}", Error("gzip: invalid header")));
  }
  return {};
}

enum class Kind { TarGz, TarBz2, Zip };

Status extract(const std::string& archivePath, const std::string& destDir, Kind kind) {
  const char* openOp = kind == Kind::TarGz ? "extractTarGz" : kind == Kind::TarBz2 ? "extractTarBz2" : "extractZip";
  if (kind == Kind::TarGz) {
    if (auto st = checkGzip(archivePath); !st) return st;
  }
  if (auto loaded = loadLibArchive(); !loaded) return fail(errorf("adapter: {}: open: {}", openOp, loaded.error()));
  ArchivePtr a(lib().read_new());
  if (!a) return fail(errorf("adapter: {}: open: {}", openOp, Error("out of memory")));
  if (kind == Kind::Zip) {
    lib().read_support_format_zip_seekable(a.get());  // through the central directory
  } else {
    lib().read_support_filter_gzip(a.get());
    lib().read_support_filter_bzip2(a.get());
    lib().read_support_format_tar(a.get());
    lib().read_support_format_gnutar(a.get());
  }
  if (lib().read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(errorf("adapter: {}: open: {}", openOp, archiveError(a.get())));
  }
  Format format{kind == Kind::Zip ? "extractZip" : "extractTar", kind == Kind::Zip};
  std::string destClean = util::path::Clean(destDir);
  auto root = openDest(destClean, format.op);
  if (!root) return fail(root.error());
  Extraction x(std::move(*root), destClean, format);
  return readAll(a.get(), x, format);
}

}  // namespace

Result<std::string> safeJoin(const std::string& base, const std::string& name) {
  std::string joined = util::path::Join({base, name});
  if (!util::path::Within(joined, base)) return fail(traversal(name));
  return joined;
}

Status LinuxAdapter::ExtractArchive(const std::string& archive, const std::string& dest) {
  if (archive.ends_with(".tar.gz") || archive.ends_with(".tgz")) return extract(archive, dest, Kind::TarGz);
  if (archive.ends_with(".tar.bz2")) return extract(archive, dest, Kind::TarBz2);
  if (archive.ends_with(".zip")) return extract(archive, dest, Kind::Zip);
  return fail(errorf("adapter: LinuxAdapter.ExtractArchive: unsupported format: {}", goQuote(archive)));
}

}  // namespace jev::adapter
