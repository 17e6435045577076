#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

// Whether the status of `path` can be read (it exists, whatever its kind).
bool statOK(const std::string& path) { return util::exists(path).value_or(false); }

// Whether the status of `path` says it does not exist.
bool absent(const std::string& path) { return util::exists(path) == false; }

// Copies the open regular file `in` (named `src`) to the new file `dst`,
// made with `flags` and `mode`; `after` runs on the new descriptor before
// the flush.
Status copyInto(const util::UniqueFd& in, const std::string& src, const std::string& dst, int flags, mode_t mode,
                const std::function<Status(int)>& after) {
  using util::goQuote;
  util::UniqueFd out(::open(dst.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
  if (!out) return fail(errorf("copyFile: create dst {}: {}", goQuote(dst), Error::fromErrno("open", dst, errno)));
  auto copyFailed = [&](const Error& cause) {
    return fail(errorf("copyFile: copy {} \xE2\x86\x92 {}: {}", goQuote(src), goQuote(dst), cause));
  };
  auto copied =
      util::readEach(in.get(), src, [&](std::string_view bytes) { return util::writeAll(out.get(), bytes, dst); });
  if (!copied) return copyFailed(copied.error());
  if (after) {
    if (auto st = after(out.get()); !st) return st;
  }
  if (::fsync(out.get()) != 0) return fail(Error::fromErrno("sync", dst, errno));
  return {};
}

// Gives the temporary file of `file` the permission bits of `mode`, which the
// umask would have cut from its creation mode.
Status keepMode(const util::AtomicFile& file, mode_t mode) {
  if (::chmod(file.tempPath().c_str(), mode & 07777) != 0)
    return fail(Error::fromErrno("chmod", file.tempPath(), errno));
  return {};
}

// Replaces `dst` (links followed) whole with the content of `in`: a
// temporary file beside it, flushed and renamed into place, so that a crash,
// a full disk or a kill mid-copy leaves the old file. An existing file keeps
// its permission bits; a new one gets 0644 before the umask.
Status replaceWith(const util::UniqueFd& in, const std::string& src, const std::string& dst) {
  using util::goQuote;
  // Links followed: a home dotfile linked into a dotfile repository passes
  // the content on to the linked file and stays a link.
  std::string target = util::followLinks(dst);
  struct stat old {};
  bool existed = ::stat(target.c_str(), &old) == 0;
  auto createFailed = [&](const Error& cause) {
    return fail(errorf("copyFile: create dst {}: {}", goQuote(dst), cause));
  };
  if (existed && S_ISDIR(old.st_mode)) return createFailed(Error::fromErrno("open", dst, EISDIR));
  util::AtomicFile file(target);
  if (auto st = file.open(0644); !st) return createFailed(st.error());
  auto copied = util::readEach(in.get(), src, [&](std::string_view bytes) { return file.write(bytes); });
  if (!copied) return fail(errorf("copyFile: copy {} \xE2\x86\x92 {}: {}", goQuote(src), goQuote(dst), copied.error()));
  if (existed) {
    if (auto st = keepMode(file, old.st_mode); !st) return st;
  }
  return file.commit();
}

// Opens `src` for a copy: it must be a regular file (links followed), and
// not the very file `dst` names, which opening `dst` would truncate.
Result<util::UniqueFd> openCopySource(const std::string& src, const std::string& dst, struct stat& info) {
  using util::goQuote;
  util::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(errorf("copyFile: open src {}: {}", goQuote(src), Error::fromErrno("open", src, errno)));
  std::optional<Error> refusal;
  struct stat target {};
  if (::fstat(in.get(), &info) != 0) {
    refusal = Error::fromErrno("stat", src, errno);
  } else if (!S_ISREG(info.st_mode)) {
    refusal = Error(src + " is not a regular file");
  } else if (::stat(dst.c_str(), &target) == 0 && target.st_dev == info.st_dev && target.st_ino == info.st_ino) {
    refusal = Error(src + " and " + dst + " are the same file");
  }
  if (refusal) return fail(errorf("copyFile: open src {}: {}", goQuote(src), *refusal));
  return in;
}

}  // namespace

Status copyFile(const std::string& src, const std::string& dst) {
  struct stat info {};
  auto in = openCopySource(src, dst, info);
  if (!in) return fail(in.error());
  return replaceWith(*in, src, dst);
}

Result<std::string> BaseAdapter::BackupFile(const std::string& path) {
  if (absent(path)) return std::string();
  std::string base = path + ".jev-backup-" + localDate(false);
  std::string candidate = base;
  for (int n = 1; !absent(candidate); ++n) {
    if (n > 999) return fail(errorf("adapter: BackupFile: too many backup collisions for {}", util::goQuote(path)));
    candidate = base + "-" + std::to_string(n);
  }
  struct stat info {};
  auto in = openCopySource(path, candidate, info);
  if (!in) return fail(errorf("adapter: BackupFile: {}", in.error()));
  // The backup is a new file (never written through a link planted at its
  // name) that is no more readable than the file it keeps: it starts private
  // and then takes the original's permission bits.
  mode_t mode = info.st_mode & 0777;
  Status st = copyInto(*in, path, candidate, O_CREAT | O_EXCL | O_NOFOLLOW, 0600, [&](int fd) -> Status {
    if (::fchmod(fd, mode) != 0) return fail(Error::fromErrno("chmod", candidate, errno));
    return {};
  });
  if (!st) return fail(errorf("adapter: BackupFile: {}", st.error()));
  return candidate;
}

namespace {

// Reads up to `out.size()` bytes at `offset`; fewer only at the end.
Result<size_t> readAt(int fd, std::span<char> out, uint64_t offset, const std::string& name) {
  size_t have = 0;
  while (have < out.size()) {
    ssize_t n = ::pread(fd, out.data() + have, out.size() - have, off_t(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read", name, errno));
    if (n == 0) break;
    have += size_t(n);
  }
  return have;
}

// Whether the regular files at `a` and `b` (links followed) hold the same bytes.
bool sameContent(const std::string& a, const std::string& b) {
  util::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  util::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat sa {
  }, sb{};
  if (!fa || !fb || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  char ba[65536], bb[65536];
  for (uint64_t done = 0; done < uint64_t(sa.st_size);) {
    auto ga = readAt(fa.get(), std::span(ba, sizeof ba), done, a);
    auto gb = readAt(fb.get(), std::span(bb, sizeof bb), done, b);
    if (!ga || !gb || *ga != *gb || *ga == 0 || std::memcmp(ba, bb, *ga) != 0) return false;
    done += *ga;
  }
  return true;
}

void applyBackup(BaseAdapter& a, ApplyResult& r) {
  const DotfileSpec& s = r.Spec;
  // A target that already holds what is placed needs neither a backup (it
  // would only repeat the last one) nor a copy.
  if (sameContent(s.SourcePath, s.TargetPath)) {
    r.Applied = true;
    return;
  }
  auto backup = a.BackupFile(s.TargetPath);
  if (!backup) {
    r.Err = backup.error();
    return;
  }
  r.BackupPath = *backup;
  if (auto st = ensureParentDir(s.TargetPath); !st) {
    r.Err = st.error();
    return;
  }
  if (auto st = copyFile(s.SourcePath, s.TargetPath); !st) {
    r.Err = errorf("adapter: applyBackup: {}", st.error());
    return;
  }
  r.Applied = true;
}

// The source of an append, read in pieces: never held whole.
struct AppendSource {
  util::UniqueFd fd;
  uint64_t length = 0;  // its bytes without the trailing line feeds
};

Result<AppendSource> openAppendSource(const std::string& path) {
  AppendSource src{util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))};
  if (!src.fd) return fail(Error::fromErrno("open", path, errno));
  struct stat info {};
  if (::fstat(src.fd.get(), &info) != 0) return fail(Error::fromErrno("stat", path, errno));
  // Trailing line feeds are not content: count them back from the end.
  src.length = uint64_t(info.st_size);
  char buf[4096];
  while (src.length > 0) {
    size_t want = size_t(std::min<uint64_t>(sizeof buf, src.length));
    auto got = readAt(src.fd.get(), std::span(buf, want), src.length - want, path);
    if (!got) return fail(got.error());
    if (*got < want) return fail(Error("read " + path + ": file shrank while read"));
    size_t kept = want;
    while (kept > 0 && buf[kept - 1] == '\n') --kept;
    src.length -= want - kept;
    if (kept > 0) break;
  }
  return src;
}

// Whether bytes [`offset`, `offset` + length) of `fd` equal the source's content.
bool sameBytes(int fd, uint64_t offset, const AppendSource& src) {
  char a[65536], b[65536];
  for (uint64_t done = 0; done < src.length;) {
    size_t want = size_t(std::min<uint64_t>(sizeof a, src.length - done));
    auto ga = readAt(fd, std::span(a, want), offset + done, "target");
    auto gb = readAt(src.fd.get(), std::span(b, want), done, "source");
    if (!ga || !gb || *ga != want || *gb != want || std::memcmp(a, b, want) != 0) return false;
    done += want;
  }
  return true;
}

// Whether `path` holds a jev block whose content is the source's, found
// line by line without reading the file whole: a block's content runs from
// the line after its header to the line feed before its footer (or to the
// end, without a final line feed, when it is left open).
bool holdsBlockOf(const std::string& path, const AppendSource& src) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  constexpr std::string_view kFooter = "# ===== End JEV Configuration =====";
  std::string head;                    // the first bytes of the line being read
  uint64_t lineStart = 0, offset = 0;  // where it began; bytes read so far
  std::optional<uint64_t> open;        // where the open block's content begins
  auto matches = [&](uint64_t begin, uint64_t end) {
    return end >= begin && end - begin == src.length && sameBytes(fd.get(), begin, src);
  };
  // Ends the line being read; the next begins at `next`. True when it
  // closes a block that holds the content.
  auto endLine = [&](uint64_t next) {
    bool found = false;
    if (!open && head.starts_with(kPathMarkerPrefix)) {
      open = next;
    } else if (open && head == kFooter) {
      found = matches(*open, lineStart == *open ? lineStart : lineStart - 1);
      open.reset();
    }
    head.clear();
    lineStart = next;
    return found;
  };
  char buf[65536];
  for (;;) {
    auto got = readAt(fd.get(), std::span(buf, sizeof buf), offset, path);
    if (!got || *got == 0) break;
    for (size_t i = 0; i < *got; ++i) {
      if (buf[i] == '\n') {
        if (endLine(offset + i + 1)) return true;
      } else if (head.size() <= kFooter.size()) {
        head += buf[i];
      }
    }
    offset += *got;
  }
  bool finalFeed = lineStart == offset;
  if (!finalFeed && endLine(offset)) return true;
  if (!open) return false;
  // A block left open runs to the end, less the file's final line feed.
  uint64_t end = offset;
  if (finalFeed && end > *open) --end;
  return matches(*open, end);
}

// Appends to `path` (links followed) the marked block holding the source's
// content, copied across in pieces; the old file stays whole until the new
// one is flushed and renamed into place.
std::optional<util::AppendFailure> appendBlock(const std::string& path, const AppendSource& src,
                                               const std::string& name) {
  // The block's header and footer, as `markerBlock` writes them around content.
  std::string frame = markerBlock("");
  size_t split = frame.find("\n\n", 1) + 1;
  return util::appendSynced(path, [&](util::AtomicFile& file) -> Status {
    if (auto st = file.write(std::string_view(frame).substr(0, split)); !st) return st;
    char buf[65536];
    for (uint64_t done = 0; done < src.length;) {
      size_t want = size_t(std::min<uint64_t>(sizeof buf, src.length - done));
      auto got = readAt(src.fd.get(), std::span(buf, want), done, name);
      if (!got) return fail(got.error());
      if (*got < want) return fail(Error("read " + name + ": file shrank while read"));
      if (auto st = file.write(std::string_view(buf, want)); !st) return st;
      done += want;
    }
    return file.write(std::string_view(frame).substr(split));
  });
}

void applyAppend(ApplyResult& r) {
  const DotfileSpec& s = r.Spec;
  auto source = openAppendSource(s.SourcePath);
  if (!source) {
    r.Err = errorf("adapter: applyAppend: read source: {}", source.error());
    return;
  }
  // Appending again what a block already holds would only repeat it; a
  // block with other content (the PATH block, another dotfile) is no reason
  // to skip.
  if (holdsBlockOf(s.TargetPath, *source)) {
    r.Skipped = true;
    return;
  }
  if (auto st = ensureParentDir(s.TargetPath); !st) {
    r.Err = st.error();
    return;
  }
  auto failure = appendBlock(s.TargetPath, *source, s.SourcePath);
  if (failure) {
    std::string_view step = failure->step;
    const char* what = step == "open" ? "open target" : failure->step;
    r.Err = errorf("adapter: applyAppend: {}: {}", what, failure->cause);
    return;
  }
  r.Applied = true;
}

// Copies the source into place; `op` names the strategy in errors.
void placeCopy(ApplyResult& r, const char* op) {
  if (auto st = ensureParentDir(r.Spec.TargetPath); !st) {
    r.Err = st.error();
    return;
  }
  if (auto st = copyFile(r.Spec.SourcePath, r.Spec.TargetPath); !st) {
    r.Err = errorf("adapter: {}: {}", op, st.error());
    return;
  }
  r.Applied = true;
}

void applySkip(ApplyResult& r) {
  if (statOK(r.Spec.TargetPath)) {
    r.Skipped = true;
    return;
  }
  placeCopy(r, "applySkip");
}

void applyForce(ApplyResult& r, const std::function<bool(const std::string&)>& confirm) {
  if (statOK(r.Spec.TargetPath)) {
    if (!confirm || !confirm("Overwrite " + r.Spec.TargetPath + "?")) {
      r.Skipped = true;
      return;
    }
  }
  placeCopy(r, "applyForce");
}

// A source that exists but is not a regular file (a directory named by a
// mapping, a device) is refused before anything is touched. A missing one is
// left to the strategy, which reports it in its own words.
std::optional<Error> checkSource(const ApplyResult& r) {
  struct stat st {};
  if (::stat(r.Spec.SourcePath.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return errorf("adapter: ApplyDotfile: source {} is not a regular file", util::goQuote(r.Spec.SourcePath));
}

// Whether both paths lead, after links, to the same file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

ApplyResult BaseAdapter::ApplyDotfile(const DotfileSpec& spec, const InstallOptions& opts) {
  ApplyResult r{.Spec = spec};
  if (opts.DryRun) {
    util::logf(util::standardLog(), "[dry-run] ApplyDotfile: {} \xE2\x86\x92 {} (strategy: {})", spec.SourcePath,
               spec.TargetPath, spec.MergeStrategy);
    return r;
  }
  if (auto refusal = checkSource(r)) {
    r.Err = *refusal;
    return r;
  }
  if (sameFile(spec.SourcePath, spec.TargetPath)) {
    // A home dotfile that is a link into the dotfile repository (or a
    // source directory that is the home directory): copying would empty it.
    util::logf(util::standardLog(), "adapter: ApplyDotfile: {} is already {}, skipped", spec.TargetPath,
               spec.SourcePath);
    r.Skipped = true;
    return r;
  }
  const std::string& strategy = spec.MergeStrategy;
  if (strategy == "skip") {
    applySkip(r);
  } else if (strategy == "force") {
    applyForce(r, opts.ConfirmFunc);
  } else if (strategy == "append") {
    applyAppend(r);
  } else if (strategy == "backup" || strategy.empty()) {
    applyBackup(*this, r);
  } else {
    r.Err = errorf("adapter: ApplyDotfile: unknown strategy {}", util::goQuote(strategy));
  }
  return r;
}

Result<std::vector<ApplyResult>> BaseAdapter::ApplyDotfiles(const std::vector<DotfileSpec>& specs,
                                                            const InstallOptions& opts) {
  std::vector<ApplyResult> results;
  results.reserve(specs.size());
  for (const DotfileSpec& spec : specs) results.push_back(ApplyDotfile(spec, opts));
  return results;
}

}  // namespace jev::adapter
