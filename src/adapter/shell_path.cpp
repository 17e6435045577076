/*
 * Reads and writes the marked blocks jev adds to a shell start-up file, and puts a directory on
 * PATH through one. AddToPATH picks the start-up file and appends nothing when any block there
 * already holds a PATH line. Otherwise it appends a dated block with an sh or fish PATH line and
 * syncs the append. The file it appended to is kept under a mutex until TakeAddedPathFile hands it
 * over once. markerBlockContents is the parser that holdsPathBlock and holdsBlockWith share.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/shell_quote.h"
#include "util/text.h"

namespace jev::adapter {

std::string localDate(bool dashes) { return util::formatNow(dashes ? "%Y-%m-%d" : "%Y%m%d"); }

std::string markerBlock(const std::string& content) {
  return fmt::format("\n{} (Added {}) =====\n{}\n{}\n", "# ===== JEV Configuration", localDate(true), content,
                     "# ===== End JEV Configuration =====");
}

std::string pathLine(const std::string& rcFile, const std::string& dir) {
  // The fish form is chosen by the file name alone, and each form quotes the directory for its own
  // shell.
  if (rcFile.ends_with("jev.fish")) return "set -x PATH " + util::fishQuote(dir) + " $PATH";
  return "export PATH=" + util::shQuote(dir) + ":$PATH";
}

std::vector<std::string> markerBlockContents(std::string_view text) {
  constexpr std::string_view kFooter = "# ===== End JEV Configuration =====";
  std::vector<std::string> blocks;
  std::optional<std::string> open;  // the block being read, once its header is seen
  // Dropping one final line break keeps split from yielding a trailing empty line, which would
  // otherwise add an empty line to a block left open.
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (const std::string& line : util::split(text, "\n")) {
    if (!open) {
      if (line.starts_with(kPathMarkerPrefix)) open.emplace();
      continue;
    }
    if (line == kFooter) {
      if (!open->empty()) open->pop_back();  // the line break before the footer
      blocks.push_back(std::move(*open));
      open.reset();
      continue;
    }
    *open += line;
    *open += '\n';
  }
  // A header with no footer still yields a block: for "# ===== JEV x\nA" the result is {"A"}.
  if (open) {
    if (!open->empty()) open->pop_back();
    blocks.push_back(std::move(*open));
  }
  return blocks;
}

namespace {

// Whether `content` is one line that puts a directory in front of PATH, in
// either form pathLine writes.
bool isPathLine(std::string_view content) {
  if (content.find('\n') != std::string_view::npos) return false;
  return (content.starts_with("export PATH=") && content.ends_with(":$PATH")) ||
         (content.starts_with("set -x PATH ") && content.ends_with(" $PATH"));
}

}  // namespace

bool holdsPathBlock(const std::string& path) {
  auto text = util::readFile(path);
  if (!text) return false;
  for (const std::string& content : markerBlockContents(*text)) {
    if (isPathLine(content)) return true;
  }
  return false;
}

bool holdsBlockWith(const std::string& path, std::string_view content) {
  auto text = util::readFile(path);
  if (!text) return false;
  for (const std::string& block : markerBlockContents(*text)) {
    if (block == content) return true;
  }
  return false;
}

Status BaseAdapter::AddToPATH(const std::string& dir) {
  // A bubble's bin is gone when the bubble ends, and a directory under the
  // temporary directory may later be made by anyone: never put it on PATH.
  if (isBubbleRoot(GetJEVRoot())) {
    util::logf(util::standardLog(), "adapter: AddToPATH: skipped inside a bubble ({})", dir);
    return {};
  }
  std::string rc = shellRCFile();
  // A PATH block for any directory counts, so a later call with another directory appends nothing
  // and records no file.
  if (holdsPathBlock(rc)) return {};
  if (auto st = ensureParentDir(rc); !st) return fail(errorf("adapter: AddToPATH: ensure parent dir: {}", st.error()));
  std::string block = markerBlock(pathLine(rc, dir));
  auto failure = util::appendSynced(rc, [&](util::AtomicFile& file) { return file.write(block); });
  if (!failure) {
    std::lock_guard lock(addedMu_);
    addedPathFile_ = rc;
    return {};
  }
  std::string_view step = failure->step;
  // appendSynced names the step that failed. Only an open failure names the file; the others carry
  // just the cause.
  if (step == "open") return fail(errorf("adapter: AddToPATH: open {}: {}", util::goQuote(rc), failure->cause));
  if (step == "write") return fail(errorf("adapter: AddToPATH: write: {}", failure->cause));
  return fail(errorf("adapter: AddToPATH: {}", failure->cause));
}

std::string BaseAdapter::TakeAddedPathFile() {
  std::lock_guard lock(addedMu_);
  // Returns the recorded file and clears it, so a second call gets an empty string until AddToPATH
  // appends again.
  return std::exchange(addedPathFile_, {});
}

}  // namespace jev::adapter
