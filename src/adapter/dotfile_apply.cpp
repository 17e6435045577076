#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "adapter/adapter.h"
#include "adapter/append.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::adapter {

namespace {

bool statOK(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool absent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Status copyFile(const std::string& src, const std::string& dst) {
  using util::goQuote;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errorf("copyFile: open src {}: {}", goQuote(src), Error::fromErrno("open", src, errno)));
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(errorf("copyFile: create dst {}: {}", goQuote(dst), Error::fromErrno("open", dst, err)));
  }
  auto closeBoth = [&] {
    ::close(in);
    ::close(out);
  };
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !writeAll(out, buf, n < 0 ? 0 : static_cast<size_t>(n))) {
      Error cause = Error::fromErrno(n < 0 ? "read" : "write", n < 0 ? src : dst, errno);
      closeBoth();
      return fail(errorf("copyFile: copy {} \xE2\x86\x92 {}: {}", goQuote(src), goQuote(dst), cause));
    }
    if (n == 0) break;
  }
  if (::fsync(out) != 0) {
    Error cause = Error::fromErrno("sync", dst, errno);
    closeBoth();
    return fail(cause);
  }
  closeBoth();
  return {};
}

Result<std::string> BaseAdapter::BackupFile(const std::string& path) {
  if (absent(path)) return std::string();
  std::string base = path + ".jev-backup-" + localDate(false);
  std::string candidate = base;
  for (int n = 1; !absent(candidate); ++n) {
    if (n > 999) return fail(errorf("adapter: BackupFile: too many backup collisions for {}", util::goQuote(path)));
    candidate = base + "-" + std::to_string(n);
  }
  if (auto st = copyFile(path, candidate); !st) return fail(errorf("adapter: BackupFile: {}", st.error()));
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
  if (holdsMarkerBlock(s.TargetPath)) {
    r.Skipped = true;
    return;
  }
  if (auto st = ensureParentDir(s.TargetPath); !st) {
    r.Err = st.error();
    return;
  }
  auto failure = appendSynced(s.TargetPath, markerBlock(withoutTrailingNewlines(std::move(*source))));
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

}  // namespace

ApplyResult BaseAdapter::ApplyDotfile(const DotfileSpec& spec, const InstallOptions& opts) {
  ApplyResult r{.Spec = spec};
  if (opts.DryRun) {
    util::logf(util::standardLog(), "[dry-run] ApplyDotfile: {} \xE2\x86\x92 {} (strategy: {})", spec.SourcePath,
               spec.TargetPath, spec.MergeStrategy);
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
