// Adding, updating and removing sources. Every fetch lands in a staging
// folder beside the trees and is checked there in full; only a tree that
// passes is swapped in, with one rename.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "adapter/adapter.h"
#include "sources/internal.h"
#include "sources/sources.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::sources {

namespace {

using detail::Tree;

// Larger archives are no course catalog.
constexpr uint64_t kMaxArchiveBytes = 256ULL << 20;
// 64 << 10 is 64 KiB for the detached signature; the archive bound above is 256 MiB.
constexpr uint64_t kMaxSignatureBytes = 64 << 10;

// A private folder beside the trees, removed with whatever it holds (after a
// swap: the old tree).
class Staging {
 public:
  // The folder is made inside the sources folder, so the later rename into place stays on one file
  // system. mkdtemp rewrites the trailing XXXXXX in `pattern` itself and creates the folder
  // readable only by its owner.
  static Result<Staging> make(const std::string& dataRoot, const std::string& name) {
    std::string parent = util::DataRoot(dataRoot).sources();
    if (auto st = util::mkdirAll(parent, 0755); !st) return fail(st.error());
    std::string pattern = util::path::Join({parent, ".staging-" + name + "-XXXXXX"});
    if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::fromErrno("mkdtemp", pattern, errno));
    return Staging(pattern);
  }
  // The moved-from object is left with an empty path, so only one destructor removes the folder;
  // assignment is deleted.
  Staging(Staging&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (!dir_.empty()) (void)util::removeAll(dir_);
  }
  std::string path(std::string_view sub) const { return util::path::Join({dir_, std::string(sub)}); }

 private:
  explicit Staging(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// A fetched tree, checked, waiting in its staging folder.
struct Fetched {
  Staging staging;
  std::string root{};  // the tree inside the staging folder
  std::string pin{};
  Tree tree{};
};

bool isArchiveAddress(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  return (url.starts_with("https://") || url.starts_with("http://")) &&
         (path.ends_with(".tar.gz") || path.ends_with(".tgz"));
}

// Refuses git addresses through remote helpers ("ext::") and any scheme but
// https, loopback http, ssh and file; a plain path is made absolute.
Result<std::string> gitAddress(const std::string& location) {
  // A leading "-" would read as a git option.
  if (location.empty() || location.starts_with("-")) {
    return fail(errorf("invalid source address {}", util::goQuote(location)));
  }
  if (location.find("::") != std::string::npos) {
    return fail(errorf("invalid source address {}: remote helpers are not used", util::goQuote(location)));
  }
  if (location.starts_with("https://") || location.starts_with("ssh://") || location.starts_with("file://") ||
      location.starts_with("git@")) {
    return location;
  }
  if (location.starts_with("http://")) {
    if (detail::isSafeAddress(location)) return location;
    return fail(
        errorf("invalid source address {}: use https (plain http only to this machine)", util::goQuote(location)));
  }
  if (location.find("://") != std::string::npos) {
    return fail(
        errorf("invalid source address {}: use https, ssh, a git@ address or a local path", util::goQuote(location)));
  }
  // Anything without a scheme is taken as a local path and made absolute, so "repo" becomes a path
  // under the current folder.
  return util::path::Abs(location);
}

Status flushTree(const std::string& dir) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // syncfs flushes the whole file system holding `dir`, so the staged files are on disk before the
  // rename makes them visible.
  if (!fd || ::syncfs(fd.get()) != 0) return fail(Error::fromErrno("sync", dir, errno));
  return {};
}

// Puts `staged` in place of `final` with one rename; the old tree, if any,
// takes the staged one's place (and goes with the staging folder).
Status swapIn(const std::string& staged, const std::string& final) {
  if (auto st = flushTree(staged); !st) return st;
  // With a tree already at `final`, RENAME_EXCHANGE swaps both names at once, and the old tree
  // lands in the staging folder for its destructor to remove; otherwise a plain rename is used.
  int rc = util::exists(final) == true ? ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE)
                                       : ::rename(staged.c_str(), final.c_str());
  if (rc != 0) return fail(Error::fromErrno("rename", staged, errno));
  util::syncDir(util::path::Dir(final));
  return {};
}

// Order: download, then (with a key) fetch "<url>.asc" and verify, before hashing or unpacking
// anything. The pin is the SHA-256 of the archive bytes, and the tree root is the unpacked top or
// its single folder.
Result<Fetched> fetchArchive(const Options& opts, const Source& s, const std::string& key) {
  auto staging = Staging::make(opts.DataRoot, s.Name);
  if (!staging) return fail(staging.error());
  Fetched f{.staging = std::move(*staging)};
  std::string archive = f.staging.path("source.tar.gz");
  if (auto st = detail::download(s.URL, archive, kMaxArchiveBytes, opts.Timeout); !st) return fail(st.error());
  if (!key.empty()) {
    std::string sig = f.staging.path("source.tar.gz.asc");
    if (auto st = detail::download(s.URL + ".asc", sig, kMaxSignatureBytes, opts.Timeout); !st) {
      return fail(errorf("signature: {}", st.error()));
    }
    if (auto st = detail::verifySignature(archive, sig, key); !st) return fail(st.error());
  }
  auto sum = util::sha256File(archive);
  if (!sum) return fail(sum.error());
  f.pin = *sum;
  std::string unpacked = f.staging.path("tree");
  if (auto st = util::mkdirAll(unpacked, 0755); !st) return fail(st.error());
  adapter::LinuxAdapter extractor(opts.DataRoot, "");
  if (auto st = extractor.ExtractArchive(archive, unpacked); !st) return fail(st.error());
  auto root = detail::treeRoot(unpacked);
  if (!root) return fail(root.error());
  f.root = *root;
  return f;
}

Result<Fetched> fetchGit(const Options& opts, const Source& s) {
  auto staging = Staging::make(opts.DataRoot, s.Name);
  if (!staging) return fail(staging.error());
  Fetched f{.staging = std::move(*staging)};
  f.root = f.staging.path("tree");
  // The pin of a repository is the commit the shallow clone checked out.
  auto commit = detail::gitClone(s.URL, f.root, opts.Timeout);
  if (!commit) return fail(commit.error());
  f.pin = *commit;
  return f;
}

// The history check of a repository that moved from `s.Pin`.
Status checkFastForward(const Options& opts, const Source& s, const Fetched& f) {
  // An `older` commit the history does not hold counts as not descending, so it is refused as
  // rewritten too; both pins are cut to 12 characters in the message.
  auto descends = detail::gitDescends(f.root, s.Pin, f.pin, opts.Timeout);
  if (!descends) return fail(descends.error());
  if (*descends) return {};
  return fail(errorf(
      "{}: the source's history was rewritten (was {}, now {}); run jev catalog remove {} && jev catalog add {} {} "
      "to trust it again",
      s.Name, s.Pin.substr(0, 12), f.pin.substr(0, 12), s.Name, s.Name, s.URL));
}

// Loads the fetched tree in full; a git tree leaves its history behind.
Status check(Fetched& f, const Source& s) {
  // .git is removed before loading, so the tree swapped in carries no history; on an update,
  // checkFastForward must therefore run before this.
  if (s.Kind == kGit) {
    if (auto st = util::removeAll(util::path::Join({f.root, ".git"})); !st) return st;
  }
  auto tree = detail::loadTree(f.root);
  if (!tree) return fail(tree.error());
  f.tree = std::move(*tree);
  return {};
}

Result<Fetched> fetch(const Options& opts, const Source& s) {
  if (s.Kind == kGit) return fetchGit(opts, s);
  // The key file is passed only when a fingerprint was recorded; an unsigned archive source is
  // fetched without any signature check.
  return fetchArchive(opts, s, s.Fingerprint.empty() ? std::string() : keyFile(opts.DataRoot, s.Name));
}

// Tools and Profiles count what the checked tree holds; Updated is the current time in the format
// ending in Z.
void record(Source& s, const Fetched& f) {
  s.Pin = f.pin;
  s.Updated = util::formatNow("%Y-%m-%dT%H:%M:%SZ", true);
  s.Tools = static_cast<int64_t>(f.tree.Tools.size());
  s.Profiles = static_cast<int64_t>(f.tree.Profiles.size());
}

// The offline message of any fetch, naming the source.
Error offline(const std::string& name, const std::string& url) {
  return errorf("{}: offline mode: {} is not in the cache", name, url);
}

// The caller keeps the returned lock in `held` until it returns, covering both the read and the
// rewrite of the sources list.
Result<util::FileLock> lock(const Options& opts) {
  if (auto st = util::mkdirAll(opts.DataRoot, 0755); !st) return fail(st.error());
  return util::FileLock::acquire(util::DataRoot(opts.DataRoot).sourcesLock());
}

// The new source's key, checked and pinned; "" for an unsigned archive or a
// repository.
Result<std::string> pinKey(const Options& opts, const AddRequest& req, const std::string& kind) {
  // Refuses a key for a git source and, without the insecure flag, a missing key for an archive.
  // The key is fingerprinted before it is copied, and the copy is written before the fetch;
  // addLocked unlinks it on any later failure.
  if (kind == kGit) {
    if (!req.KeyFile.empty()) return fail(Error("--key applies to archive sources; a git source is pinned by commit"));
    return std::string();
  }
  if (req.KeyFile.empty()) {
    if (req.Insecure) return std::string();
    return fail(
        errorf("{}: an archive source needs its publisher's key (--key <file.asc>); "
               "--insecure-no-signature adds it unsigned",
               req.Name));
  }
  auto fingerprint = detail::keyFingerprint(req.KeyFile);
  if (!fingerprint) return fail(fingerprint.error());
  auto text = util::readFile(req.KeyFile);
  if (!text) return fail(text.error());
  util::AtomicFile out(keyFile(opts.DataRoot, req.Name));
  if (auto st = out.stage(*text, 0644); !st) return fail(st.error());
  if (auto st = out.commit(); !st) return fail(st.error());
  return *fingerprint;
}

// Steps: classify the address, refuse a name whose tree folder is in the way, pin the key, fetch,
// check, swap in, then append and write the sources list. Each later step runs only while `done`
// holds.
Result<Source> addLocked(const Options& opts, const AddRequest& req, std::vector<Source>& all) {
  Source s{.Name = req.Name};
  if (isArchiveAddress(req.Location)) {
    if (!detail::isSafeAddress(req.Location)) {
      return fail(errorf("invalid source address {}: use https (plain http only to this machine)",
                         util::goQuote(req.Location)));
    }
    s.Kind = kArchive;
    s.URL = req.Location;
  } else {
    auto url = gitAddress(req.Location);
    if (!url) return fail(url.error());
    s.Kind = kGit;
    s.URL = *url;
  }
  // != false also refuses when existence could not be determined.
  if (util::exists(treeDir(opts.DataRoot, s.Name)) != false) {
    return fail(errorf("{}: {} is in the way", s.Name, treeDir(opts.DataRoot, s.Name)));
  }
  if (auto st = util::mkdirAll(util::DataRoot(opts.DataRoot).sources(), 0755); !st) return fail(st.error());
  auto fingerprint = pinKey(opts, req, s.Kind);
  if (!fingerprint) return fail(fingerprint.error());
  s.Fingerprint = *fingerprint;
  auto fetched = fetch(opts, s);
  Status done = fetched ? check(*fetched, s) : Status(fail(fetched.error()));
  if (done) done = swapIn(fetched->root, treeDir(opts.DataRoot, s.Name));
  if (done) {
    record(s, *fetched);
    all.push_back(s);
    done = writeSources(opts.DataRoot, all);
    // If the list cannot be written, the tree just swapped in is removed again, so no tree is left
    // without an entry; `all` keeps the pushed source in memory.
    if (!done) (void)util::removeAll(treeDir(opts.DataRoot, s.Name));
  }
  if (!done) {
    (void)::unlink(keyFile(opts.DataRoot, s.Name).c_str());
    return fail(errorf("{}: {}", s.Name, done.error()));
  }
  return s;
}

// One source's update; `s` takes the new pin when its tree was swapped in.
UpdateOutcome updateOne(const Options& opts, Source& s) {
  // Never fails as a whole: a failure is recorded in the outcome and `s` keeps its pin. A fetch
  // with an unchanged pin only refreshes Updated and returns the outcome with its state as
  // constructed.
  UpdateOutcome out{.Name = s.Name};
  auto failed = [&](const Error& e) {
    out.State = UpdateOutcome::State::Failed;
    // The history message names the source already.
    out.Failure = e.message().starts_with(s.Name + ": ") ? e : errorf("{}: {}", s.Name, e);
    return out;
  };
  auto fetched = fetch(opts, s);
  if (!fetched) return failed(fetched.error());
  if (fetched->pin == s.Pin) {
    s.Updated = util::formatNow("%Y-%m-%dT%H:%M:%SZ", true);
    return out;
  }
  if (s.Kind == kGit) {
    if (auto st = checkFastForward(opts, s, *fetched); !st) return failed(st.error());
  }
  if (auto st = check(*fetched, s); !st) return failed(st.error());
  std::string final = treeDir(opts.DataRoot, s.Name);
  // The current tree is read only to count changes; if it cannot be loaded, the new tree is
  // compared with an empty one.
  Tree before = detail::loadTree(final).value_or(Tree{});
  if (auto st = swapIn(fetched->root, final); !st) return failed(st.error());
  std::tie(out.ToolsChanged, out.ProfilesChanged) = detail::changes(before, fetched->tree);
  record(s, *fetched);
  out.State = UpdateOutcome::State::Updated;
  return out;
}

}  // namespace

// The name and offline mode are checked before taking the lock; the duplicate-name check runs
// under it, against the list read there.
Result<Source> add(const Options& opts, const AddRequest& req) {
  if (auto st = checkName(req.Name); !st) return fail(st.error());
  if (opts.Offline) return fail(offline(req.Name, req.Location));
  auto held = lock(opts);
  if (!held) return fail(held.error());
  auto all = readSources(opts.DataRoot);
  if (!all) return fail(all.error());
  if (std::any_of(all->begin(), all->end(), [&](const Source& s) { return s.Name == req.Name; })) {
    return fail(errorf("{}: a source of that name exists already", req.Name));
  }
  return addLocked(opts, req, *all);
}

Result<std::vector<UpdateOutcome>> update(const Options& opts, const std::vector<std::string>& names) {
  auto held = lock(opts);
  if (!held) return fail(held.error());
  auto all = readSources(opts.DataRoot);
  if (!all) return fail(all.error());
  // Every name is checked before anything is fetched, so one unknown name fails the call with no
  // source updated; an empty list chooses every source.
  for (const std::string& name : names) {
    if (std::none_of(all->begin(), all->end(), [&](const Source& s) { return s.Name == name; })) {
      return fail(errorf("{}: no such source (see jev catalog list)", name));
    }
  }
  auto chosen = [&](const Source& s) {
    return names.empty() || std::find(names.begin(), names.end(), s.Name) != names.end();
  };
  std::vector<UpdateOutcome> outcomes;
  for (Source& s : *all) {
    if (!chosen(s)) continue;
    // Offline mode is the same for every source, so this fails on the first chosen one before any
    // fetch.
    if (opts.Offline) return fail(offline(s.Name, s.URL));
    outcomes.push_back(updateOne(opts, s));
  }
  // Written once after the loop, recording the new pins and Updated times; failed sources keep
  // their old entries.
  if (auto st = writeSources(opts.DataRoot, *all); !st) return fail(st.error());
  return outcomes;
}

// The entry leaves the list first, then the tree, then the key; a missing key file is not an
// error.
Status remove(const Options& opts, const std::string& name) {
  if (auto st = checkName(name); !st) return st;
  auto held = lock(opts);
  if (!held) return fail(held.error());
  auto all = readSources(opts.DataRoot);
  if (!all) return fail(all.error());
  auto it = std::find_if(all->begin(), all->end(), [&](const Source& s) { return s.Name == name; });
  if (it == all->end()) return fail(errorf("{}: no such source (see jev catalog list)", name));
  all->erase(it);
  if (auto st = writeSources(opts.DataRoot, *all); !st) return st;
  if (auto st = util::removeAll(treeDir(opts.DataRoot, name)); !st) return st;
  if (::unlink(keyFile(opts.DataRoot, name).c_str()) != 0 && errno != ENOENT) {
    return fail(Error::fromErrno("remove", keyFile(opts.DataRoot, name), errno));
  }
  return {};
}

}  // namespace jev::sources
