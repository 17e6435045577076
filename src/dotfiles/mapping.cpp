// Mappings as a user writes them on the command line, and what placing a
// file would do, told before anything is touched.
#include <sys/stat.h>

#include "dotfiles/dotfile.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::dotfiles {

namespace {

// A target written from the home directory ("~" or "~/..."), made relative
// to it; any other as given.
std::string homeRelative(const std::string& target) {
  if (target == "~") return "";
  if (target.starts_with("~/")) return target.substr(2);
  return target;
}

// The files under `dir` (links to files included), as paths relative to it,
// in byte order; nothing under a ".git" directory.
std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  util::walkDir(dir, [&](const util::WalkEntry& e) {
    if (e.error != nullptr) return util::WalkAction::Continue;
    if (e.isDir) return util::path::Base(e.path) == ".git" ? util::WalkAction::SkipDir : util::WalkAction::Continue;
    if (auto rel = util::path::Rel(dir, e.path)) files.push_back(*rel);
    return util::WalkAction::Continue;
  });
  return files;
}

bool statOK(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

Result<std::vector<FileMapping>> expandMappings(const std::vector<FileMapping>& mappings,
                                                const std::string& sourceDir) {
  std::vector<FileMapping> out;
  std::string base = util::path::Clean(sourceDir);
  for (const FileMapping& m : mappings) {
    std::string source = util::path::Join({base, m.Source});
    if (!util::path::Within(source, base)) {
      return fail(errorf("mapping source {} is outside {}", util::goQuote(m.Source), sourceDir));
    }
    std::string target = homeRelative(m.Target);
    if (util::exists(source) != true) {
      return fail(errorf("mapping source {} not found in {}", util::goQuote(m.Source), sourceDir));
    }
    if (!util::dirExists(source)) {
      out.push_back({m.Source, target, m.MergeStrategy});
      continue;
    }
    for (const std::string& rel : filesUnder(source)) {
      auto within = util::path::Rel(base, util::path::Join({source, rel}));
      if (within) out.push_back({*within, util::path::Join({target, rel}), m.MergeStrategy});
    }
  }
  return out;
}

std::vector<std::string> describePlacement(const adapter::DotfileSpec& spec) {
  const std::string& target = spec.TargetPath;
  std::string place = "place " + spec.SourcePath + " \xE2\x86\x92 " + target + " (" + spec.MergeStrategy + ")";
  struct stat src {
  }, dst{};
  bool present = statOK(target, dst);
  if (present && statOK(spec.SourcePath, src) && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
    return {"keep " + target + " (it is already " + spec.SourcePath + ")"};
  }
  const std::string& strategy = spec.MergeStrategy;
  if (strategy == "append") return {"append " + spec.SourcePath + " to " + target + " (append)"};
  // Without a confirmation, force fills in only what is absent, as skip does.
  if ((strategy == "skip" || strategy == "force") && present) return {"keep " + target + " (it exists)"};
  if ((strategy == "backup" || strategy.empty()) && present) return {"back up " + target, place};
  return {place};
}

}  // namespace jev::dotfiles
