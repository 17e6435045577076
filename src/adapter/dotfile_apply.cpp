#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

// Whether the status of `path` can be read (it exists, whatever its kind).
bool statOK(const std::string& path) { return util::exists(path).value_or(false); }

// Whether the status of `path` says it does not exist.
bool absent(const std::string& path) { return util::exists(path) == false; }

// Copies the open regular file `in` (named `src`) to `dst`, opened with
// `flags` and `mode`; `after` runs on the new descriptor before the flush.
Status copyInto(const util::UniqueFd& in, const std::string& src, const std::string& dst, int flags, mode_t mode,
                const std::function<Status(int)>& after) {
  using util::goQuote;
  util::UniqueFd out(::open(dst.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
  if (!out) return fail(errorf("copyFile: create dst {}: {}", goQuote(dst), Error::fromErrno("open", dst, errno)));
  auto copyFailed = [&](const Error& cause) {
    return fail(errorf("copyFile: copy {} \xE2\x86\x92 {}: {}", goQuote(src), goQuote(dst), cause));
  };
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return copyFailed(Error::fromErrno("read", src, errno));
    if (n == 0) break;
    if (auto st = util::writeAll(out.get(), std::string_view(buf, static_cast<size_t>(n)), dst); !st) {
      return copyFailed(st.error());
    }
  }
  if (after) {
    if (auto st = after(out.get()); !st) return st;
  }
  if (::fsync(out.get()) != 0) return fail(Error::fromErrno("sync", dst, errno));
  return {};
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
  return copyInto(*in, src, dst, O_CREAT | O_TRUNC, 0644, nullptr);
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

void applyBackup(BaseAdapter& a, ApplyResult& r) {
  const DotfileSpec& s = r.Spec;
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

// Removes every trailing line feed, and nothing else.
std::string withoutTrailingNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void applyAppend(ApplyResult& r) {
  const DotfileSpec& s = r.Spec;
  auto source = util::readFile(s.SourcePath);
  if (!source) {
    r.Err = errorf("adapter: applyAppend: read source: {}", source.error());
    return;
  }
  // Appending again what a block already holds would only repeat it; a
  // block with other content (the PATH block, another dotfile) is no reason
  // to skip.
  std::string content = withoutTrailingNewlines(std::move(*source));
  if (holdsBlockWith(s.TargetPath, content)) {
    r.Skipped = true;
    return;
  }
  if (auto st = ensureParentDir(s.TargetPath); !st) {
    r.Err = st.error();
    return;
  }
  auto failure = appendSynced(s.TargetPath, markerBlock(content));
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
