// Archive extraction. libarchive only reads; every file, directory and link
// is created here, below a directory descriptor of the destination, one path
// element at a time and never through a symbolic link, so no entry can reach
// outside the destination whatever its name, its link target or the order
// of entries.
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/fs.h"
#include "util/libarchive.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

using util::goQuote;
using util::UniqueFd;

// The loaded functions; only called once `util::libArchive` has succeeded.
const util::LibArchive& lib() { return **util::libArchive(); }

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
  Extraction(UniqueFd root, std::string destClean, Format format, uint64_t maxBytes)
      : root_(std::move(root)), dest_(std::move(destClean)), format_(format), maxBytes_(maxBytes) {}

  // Writes entry `e`, whose name is `name`.
  Status entry(archive* a, archive_entry* e, const std::string& name);
  // Writes the archive's one stream of data to `rel` (a clean relative
  // path) with mode 0755; a failure leaves no part of it behind.
  Status single(archive* a, const std::string& rel);

 private:
  Error wrap(const Error& cause) const { return errorf("adapter: {}: {}", format_.op, cause); }
  // The directory that holds the last of `parts`, opened element by element
  // from the destination, creating missing directories (0755) and refusing
  // any element that is a link. The descriptor stays owned by the
  // extraction: archives list most entries of a directory together, and
  // directories are never removed or replaced during an extraction, so the
  // last one opened is kept for the next entry.
  // `rel` is the entry's clean relative path and `parts` its elements.
  Result<int> openParent(const std::string& rel, const std::vector<std::string>& parts, std::string_view name);
  // Writes a file from the archive's data (`a`), or holding `linkText`
  // when `a` is null; `size` is the entry's declared size, or 0.
  Status regularFile(archive* a, int dirfd, const std::string& leaf, const std::string& target, mode_t mode,
                     std::string_view linkText, int64_t size = 0);
  Status directory(int dirfd, const std::string& leaf, const std::string& target, mode_t mode, std::string_view name);
  Status symlink(int dirfd, const std::string& leaf, const std::string& target, const std::string& linkname);
  // Adds `n` bytes to what the archive has expanded to so far.
  Status countBytes(uint64_t n);
  Status copyData(archive* a, int fd, const std::string& target, uint64_t declared);

  UniqueFd root_;
  std::string dest_;
  Format format_;
  std::string lastParent_;  // relative path of lastParentFd_
  UniqueFd lastParentFd_;
  uint64_t maxBytes_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
};

Result<int> Extraction::openParent(const std::string& rel, const std::vector<std::string>& parts,
                                   std::string_view name) {
  std::string parentRel = util::path::Dir(rel);
  if (lastParentFd_ && parentRel == lastParent_) return lastParentFd_.get();
  UniqueFd dir(::dup(root_.get()));
  if (!dir) return fail(Error::fromSyscall("dup", errno));
  // The directory being opened, for messages only.
  auto at = [&](size_t i) {
    std::string path = dest_;
    for (size_t k = 0; k <= i; ++k) path = util::path::Join({path, parts[k]});
    return path;
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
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
        return fail(errorf("adapter: {}: mkdir parent: {}", format_.op, Error::fromErrno("mkdir", at(i), err)));
      }
      if (::mkdirat(dir.get(), part, 0755) != 0 && errno != EEXIST) {
        return fail(errorf("adapter: {}: mkdir parent: {}", format_.op, Error::fromErrno("mkdir", at(i), errno)));
      }
    }
  }
  lastParent_ = std::move(parentRel);
  lastParentFd_ = std::move(dir);
  return lastParentFd_.get();
}

Status Extraction::countBytes(uint64_t n) {
  if (n > maxBytes_ - std::min(bytes_, maxBytes_)) {
    return fail(errorf("adapter: {}: archive expands beyond {} bytes: refused", format_.op, maxBytes_));
  }
  bytes_ += n;
  return {};
}

// Copies the entry's data into `fd`. Its declared size was counted before
// the file was made; data beyond it (a zip stream may run past its stated
// size) is counted as it arrives, by the furthest offset written.
Status Extraction::copyData(archive* a, int fd, const std::string& target, uint64_t declared) {
  auto writeFailed = [&](const Error& cause) {
    return fail(errorf("adapter: {}: write {}: {}", format_.op, goQuote(target), cause));
  };
  uint64_t extent = declared;
  for (;;) {
    const void* buf = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int rc = lib().read_data_block(a, &buf, &length, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), archiveError(a)));
    uint64_t end = static_cast<uint64_t>(std::max<la_int64_t>(offset, 0)) + length;
    if (end > extent) {
      if (auto st = countBytes(end - extent); !st) return st;
      extent = end;
    }
    // Sparse files arrive as blocks at offsets: write each where it belongs.
    if (::lseek(fd, offset, SEEK_SET) < 0) {
      return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), Error::fromErrno("seek", target, errno)));
    }
    if (auto st = util::writeAll(fd, std::string_view(static_cast<const char*>(buf), length), target); !st) {
      return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), st.error()));
    }
  }
}

Status Extraction::regularFile(archive* a, int dirfd, const std::string& leaf, const std::string& target, mode_t mode,
                               std::string_view linkText, int64_t size) {
  auto writeFailed = [&](const Error& cause) {
    return fail(errorf("adapter: {}: write {}: {}", format_.op, goQuote(target), cause));
  };
  // A bomb that states its size leaves nothing behind, not even the file.
  uint64_t declared = a == nullptr ? linkText.size() : static_cast<uint64_t>(std::max<int64_t>(size, 0));
  if (auto st = countBytes(declared); !st) return st;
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
    if (auto st2 = util::writeAll(out.get(), linkText, target); !st2) {
      return writeFailed(errorf("writeFile: write {}: {}", goQuote(target), st2.error()));
    }
  } else {
    if (auto st2 = copyData(a, out.get(), target, declared); !st2) return st2;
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
  bool interpreter = venvInterpreterLink(util::path::Rel(dest_, target).value_or(""), linkname);
  if (linkname.starts_with("/") && !interpreter) {
    return fail(errorf("adapter: extractTar: absolute symlink target {} rejected", goQuote(linkname)));
  }
  std::string resolved = util::path::Join({util::path::Dir(target), linkname});
  if (!interpreter && !util::path::Within(resolved, dest_)) {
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

Status Extraction::entry(archive* a, archive_entry* e, const std::string& name) {
  if (++entries_ > kMaxExtractedEntries) {
    return fail(errorf("adapter: {}: archive holds more than {} entries", format_.op, kMaxExtractedEntries));
  }
  auto target = safeJoin(dest_, name);
  if (!target) return fail(wrap(target.error()));
  // Checked by name first like every entry, then skipped: a hard link
  // carries no data of its own in tar.
  if (!format_.zip && lib().entry_hardlink(e) != nullptr) return {};
  std::string rel = util::path::Rel(dest_, *target).value_or(".");
  mode_t type = lib().entry_filetype(e);
  bool isDir = type == AE_IFDIR || (format_.zip && name.ends_with("/"));
  if (rel == ".") {
    if (isDir) return {};  // the destination itself
    return fail(wrap(traversal(name)));
  }
  std::vector<std::string> parts = util::split(rel, "/");
  auto parentFd = openParent(rel, parts, name);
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

Status Extraction::single(archive* a, const std::string& rel) {
  auto target = safeJoin(dest_, rel);
  if (!target) return fail(wrap(target.error()));
  std::vector<std::string> parts = util::split(rel, "/");
  auto parentFd = openParent(rel, parts, rel);
  if (!parentFd) return fail(parentFd.error());
  const std::string& leaf = parts.back();
  if (auto st = regularFile(a, *parentFd, leaf, *target, 0755, {}); !st) {
    ::unlinkat(*parentFd, leaf.c_str(), 0);  // a bomb's first gigabyte goes too
    return st;
  }
  // The file was made here a moment ago, never through a link; the umask
  // must not take an executable's bits away.
  if (::fchmodat(*parentFd, leaf.c_str(), 0755, 0) != 0) {
    return fail(
        errorf("adapter: {}: chmod {}: {}", format_.op, goQuote(*target), Error::fromErrno("chmod", *target, errno)));
  }
  return {};
}

// Reads every entry of an opened archive into `x`; a zip's entries are
// named as its central directory lists them (`zipNames`, in reading order).
Status readAll(archive* a, Extraction& x, const Format& format, const std::vector<std::string>& zipNames) {
  for (size_t index = 0;; ++index) {
    archive_entry* e = nullptr;
    int rc = lib().read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) {
      if (format.zip) return fail(errorf("adapter: extractZip: {}", archiveError(a)));
      return fail(errorf("adapter: extractTar: read header: {}", archiveError(a)));
    }
    const char* raw = lib().entry_pathname(e);
    std::string name = raw != nullptr ? raw : "";
    if (format.zip) {
      if (index >= zipNames.size()) {
        return fail(errorf("adapter: extractZip: entry {} is not in the central directory", goQuote(name)));
      }
      name = zipNames[index];
    }
    if (auto st = x.entry(a, e, name); !st) return st;
  }
}

// Opens `dest` as the root of the extraction.
Result<UniqueFd> openDest(const std::string& dest, const char* op) {
  UniqueFd fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(errorf("adapter: {}: open destination: {}", op, Error::fromErrno("open", dest, errno)));
  return fd;
}

// How one format is read: the words its errors use, its shape, the
// decompression filter it needs and the magic bytes its data begins with.
struct FormatSpec {
  const char* name;  // as catalog::archiveFormats names it
  const char* openOp;
  enum Shape { Tar, Zip, Single } shape;
  decltype(util::LibArchive::read_support_filter_gzip) util::LibArchive::*filter;
  std::string_view magic;  // empty: not checked
  const char* reader;      // the filter's name in messages
};

constexpr std::string_view kGzipMagic("\x1f\x8b", 2);
constexpr std::string_view kXzMagic(
    "\xfd"
    "7zXZ\0",
    6);
constexpr std::string_view kZstdMagic("\x28\xb5\x2f\xfd", 4);

using L = util::LibArchive;
constexpr FormatSpec kFormats[] = {
    {"tar.gz", "extractTarGz", FormatSpec::Tar, &L::read_support_filter_gzip, kGzipMagic, "gzip"},
    {"tgz", "extractTarGz", FormatSpec::Tar, &L::read_support_filter_gzip, kGzipMagic, "gzip"},
    {"tar.bz2", "extractTarBz2", FormatSpec::Tar, &L::read_support_filter_bzip2, {}, "bzip2"},
    {"tbz2", "extractTarBz2", FormatSpec::Tar, &L::read_support_filter_bzip2, {}, "bzip2"},
    {"tar.xz", "extractTarXz", FormatSpec::Tar, &L::read_support_filter_xz, kXzMagic, "xz"},
    {"txz", "extractTarXz", FormatSpec::Tar, &L::read_support_filter_xz, kXzMagic, "xz"},
    {"tar.zst", "extractTarZst", FormatSpec::Tar, &L::read_support_filter_zstd, kZstdMagic, "zstd"},
    {"tzst", "extractTarZst", FormatSpec::Tar, &L::read_support_filter_zstd, kZstdMagic, "zstd"},
    {"zip", "extractZip", FormatSpec::Zip, nullptr, {}, nullptr},
    {"gz", "extractGz", FormatSpec::Single, &L::read_support_filter_gzip, kGzipMagic, "gzip"},
    {"xz", "extractXz", FormatSpec::Single, &L::read_support_filter_xz, kXzMagic, "xz"},
    {"zst", "extractZst", FormatSpec::Single, &L::read_support_filter_zstd, kZstdMagic, "zstd"},
    {"raw", "extractRaw", FormatSpec::Single, nullptr, {}, nullptr},
};

const FormatSpec* findFormat(std::string_view name) {
  for (const FormatSpec& f : kFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Refuses a file that does not begin with the format's magic bytes: named
// for one compression, it must not be read as another (or as none).
Status checkMagic(const std::string& path, const FormatSpec& f) {
  if (f.magic.empty()) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errorf("adapter: {}: open: {}", f.openOp, Error::fromErrno("open", path, errno)));
  std::string head(f.magic.size(), '\0');
  ssize_t n = ::read(fd.get(), head.data(), head.size());
  if (n == 0) return fail(errorf("adapter: {}: {} reader: {}", f.openOp, f.reader, Error("the file is empty")));
  if (n != static_cast<ssize_t>(head.size()) || head != f.magic) {
    return fail(errorf("adapter: {}: {} reader: {}", f.openOp, f.reader, Error(fmt::format("not {} data", f.reader))));
  }
  return {};
}

// libarchive hands entry names over in the thread's character set, and
// under the C locale a UTF-8 name fails to convert and arrives empty. An
// extraction runs with UTF-8 as its thread's character set, so names arrive
// as the archive stores them (names of no stated encoding pass byte for
// byte either way); the thread's locale is restored afterwards.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) previous_ = ::uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != locale_t{}) ::uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_{};
};

// Opens `path` for reading as format `f`.
Result<ArchivePtr> openArchive(const std::string& path, const FormatSpec& f) {
  if (auto st = checkMagic(path, f); !st) return fail(st.error());
  if (auto loaded = util::libArchive(); !loaded) return fail(errorf("adapter: {}: open: {}", f.openOp, loaded.error()));
  ArchivePtr a(lib().read_new());
  if (!a) return fail(errorf("adapter: {}: open: {}", f.openOp, Error("out of memory")));
  if (f.filter != nullptr) (lib().*f.filter)(a.get());
  switch (f.shape) {
    case FormatSpec::Zip:
      lib().read_support_format_zip_seekable(a.get());  // through the central directory
      break;
    case FormatSpec::Tar:
      lib().read_support_format_tar(a.get());
      lib().read_support_format_gnutar(a.get());
      break;
    case FormatSpec::Single:
      lib().read_support_format_raw(a.get());
      break;
  }
  if (lib().read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(errorf("adapter: {}: open: {}", f.openOp, archiveError(a.get())));
  }
  return a;
}

// The one stream of a single-file download into `single` below `x`'s root.
Status readSingle(archive* a, Extraction& x, const FormatSpec& f, const std::string& single) {
  archive_entry* e = nullptr;
  if (lib().read_next_header(a, &e) < ARCHIVE_WARN) {
    return fail(errorf("adapter: {}: read: {}", f.openOp, archiveError(a)));
  }
  return x.single(a, single);
}

Status extract(const std::string& archivePath, const std::string& destDir, const FormatSpec& f,
               const std::string& single, uint64_t maxBytes) {
  Utf8Names utf8;  // for as long as the archive is open
  auto a = openArchive(archivePath, f);
  if (!a) return fail(a.error());
  bool zip = f.shape == FormatSpec::Zip;
  Format format{zip ? "extractZip" : f.shape == FormatSpec::Tar ? "extractTar" : f.openOp, zip};
  std::vector<std::string> zipNames;
  if (format.zip) {
    auto listing = zipCentralListing(archivePath);
    if (!listing) return fail(errorf("adapter: extractZip: open: {}", listing.error()));
    // A zip states every size up front: a bomb is refused before anything is written.
    if (listing->declaredBytes > maxBytes) {
      return fail(errorf("adapter: extractZip: archive expands beyond {} bytes: refused", maxBytes));
    }
    zipNames = std::move(listing->names);
  }
  std::string destClean = util::path::Clean(destDir);
  auto root = openDest(destClean, format.op);
  if (!root) return fail(root.error());
  Extraction x(std::move(*root), destClean, format, maxBytes);
  if (f.shape == FormatSpec::Single) return readSingle(a->get(), x, f, single);
  return readAll(a->get(), x, format, zipNames);
}

// The size of the file at `path`; 0 for a file that cannot be examined,
// which fails to open a moment later.
uint64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The first bytes of an ELF or Mach-O (either byte order, or universal)
// program and of a script.
constexpr std::string_view kExecutableMagic[] = {
    {"\177ELF", 4}, {"\xcf\xfa\xed\xfe", 4}, {"\xce\xfa\xed\xfe", 4}, {"\xca\xfe\xba\xbe", 4}, {"#!", 2}};

// The format a file's first bytes show: an executable (ELF, Mach-O or a
// script) is raw; a compressed stream is a tar when a tar header can be
// read from it, else one compressed file; "" for anything else.
std::string formatByContent(const std::string& path) {
  std::string head(8, '\0');
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ssize_t n = fd ? ::read(fd.get(), head.data(), head.size()) : -1;
  head.resize(n > 0 ? size_t(n) : 0);
  for (std::string_view magic : kExecutableMagic) {
    if (head.starts_with(magic)) return "raw";
  }
  if (head.starts_with("PK\x03\x04")) return "zip";
  struct Stream {
    const char* tar;
    const char* single;  // "": no single-file format of that compression
    std::string_view magic;
  };
  for (const Stream& s : {Stream{"tar.gz", "gz", kGzipMagic}, Stream{"tar.xz", "xz", kXzMagic},
                          Stream{"tar.zst", "zst", kZstdMagic}, Stream{"tar.bz2", "", "BZh"}}) {
    if (!head.starts_with(s.magic)) continue;
    const FormatSpec& f = *findFormat(s.tar);
    Utf8Names utf8;
    auto a = openArchive(path, f);
    archive_entry* e = nullptr;
    return a && lib().read_next_header(a->get(), &e) >= ARCHIVE_WARN ? s.tar : s.single;
  }
  return "";
}

// The regular files of a tar or zip with an execute bit, by their names
// cleaned (names that would leave the archive's top are left out).
Result<std::vector<std::string>> executablesIn(const std::string& path, const FormatSpec& f) {
  Utf8Names utf8;
  auto a = openArchive(path, f);
  if (!a) return fail(a.error());
  std::vector<std::string> out;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = lib().read_next_header(a->get(), &e);
    if (rc == ARCHIVE_EOF) return out;
    if (rc < ARCHIVE_WARN) return fail(errorf("adapter: {}: read header: {}", f.openOp, archiveError(a->get())));
    if (lib().entry_filetype(e) != AE_IFREG || (lib().entry_perm(e) & 0111) == 0) continue;
    const char* raw = lib().entry_pathname(e);
    std::string name = util::path::Clean(raw != nullptr ? raw : "");
    if (name == "." || name == ".." || name.starts_with("../") || util::path::IsAbs(name)) continue;
    out.push_back(std::move(name));
  }
}

}  // namespace

Result<DownloadShape> describeDownload(const std::string& path) {
  DownloadShape shape;
  shape.Format = catalog::archiveFormatOf(util::path::Base(path));
  if (shape.Format.empty()) shape.Format = formatByContent(path);
  const FormatSpec* f = findFormat(shape.Format);
  if (f == nullptr || f->shape == FormatSpec::Single) return shape;
  auto executables = executablesIn(path, *f);
  if (!executables) return fail(executables.error());
  shape.Executables = std::move(*executables);
  return shape;
}

Result<std::string> safeJoin(const std::string& base, const std::string& name) {
  std::string joined = util::path::Join({base, name});
  if (!util::path::Within(joined, base)) return fail(traversal(name));
  return joined;
}

uint64_t extractionLimit(uint64_t archiveSize) {
  if (archiveSize > kMaxExtractedBytes / kBombRatio) return kMaxExtractedBytes;
  return std::clamp(archiveSize * kBombRatio, kBombFloorBytes, kMaxExtractedBytes);
}

Status extractArchiveAs(const std::string& archive, const std::string& dest, const std::string& format,
                        const std::string& single, uint64_t maxBytes) {
  const FormatSpec* f = findFormat(format.empty() ? catalog::archiveFormatOf(util::path::Base(archive)) : format);
  if (f == nullptr) {
    if (format.empty()) {
      return fail(errorf("adapter: LinuxAdapter.ExtractArchive: unsupported format: {}", goQuote(archive)));
    }
    return fail(errorf("adapter: LinuxAdapter.ExtractArchive: unsupported format {} for {}", goQuote(format),
                       goQuote(archive)));
  }
  if (f->shape != FormatSpec::Single) return extract(archive, dest, *f, "", maxBytes);
  std::string rel = util::path::Clean(single);
  if (single.empty() || rel == "." || rel.starts_with("../") || rel == ".." || util::path::IsAbs(rel)) {
    return fail(errorf("adapter: {}: no file name for the executable", f->openOp));
  }
  return extract(archive, dest, *f, rel, maxBytes);
}

Status extractArchive(const std::string& archive, const std::string& dest, uint64_t maxBytes) {
  // A single compressed file keeps its own name without the suffix.
  std::string base = util::path::Base(archive);
  std::string format = catalog::archiveFormatOf(base);
  std::string single = base.substr(0, base.size() - std::min(base.size(), format.size() + 1));
  return extractArchiveAs(archive, dest, format, single, maxBytes);
}

Status LinuxAdapter::ExtractArchiveAs(const std::string& archive, const std::string& dest, const std::string& format,
                                      const std::string& single) {
  return extractArchiveAs(archive, dest, format, single, extractionLimit(fileSize(archive)));
}

Status LinuxAdapter::ExtractArchive(const std::string& archive, const std::string& dest) {
  return extractArchive(archive, dest, extractionLimit(fileSize(archive)));
}

}  // namespace jev::adapter
