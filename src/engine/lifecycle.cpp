// The tool lifecycle: install, update, remove, update checks, and where a
// tool's executable link points.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>

#include "engine/engine.h"
#include "engine/versions.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::engine {

using util::goQuote;
using util::path::Join;

const Error ErrAlreadyInstalled = Error::sentinel("tool version already installed");

namespace {

// Up to three dotted signed numbers (the third part keeps any further
// dots); all -1 when any part is not a number.
std::array<int64_t, 3> parseSemver(std::string_view v) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; parts.size() < 2 && (dot = v.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(v.substr(start, dot - start));
  }
  parts.push_back(v.substr(start));
  std::array<int64_t, 3> out{0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    std::string_view digits = part.starts_with('+') || part.starts_with('-') ? part.substr(1) : part;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return {-1, -1, -1};
    out[i] = part.starts_with('-') ? -n : n;
  }
  return out;
}

// Ids and versions from callers become tools/<id>/<version>: one safe path
// element each, or nothing happens.
Status checkIdentity(const std::string& op, const std::string& id, const std::string& ver) {
  for (auto [what, value] : {std::pair{"tool id", id}, {"version", ver}}) {
    if (auto st = util::path::checkElement(what, util::trimSpace(value).empty() ? "" : value); !st) {
      return fail(errorf("engine: {} {}@{}: {}", op, id, ver, st.error()));
    }
  }
  return {};
}

}  // namespace

int compareSemver(const std::string& a, const std::string& b) {
  auto pa = parseSemver(a), pb = parseSemver(b);
  if (pa[0] == -1 || pb[0] == -1) return a < b ? -1 : a > b ? 1 : 0;
  for (size_t i = 0; i < 3; ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

namespace {

// "2", "2.9" and "2.x" all give 2: a base-ten number from the start,
// leading blanks and a sign allowed, the rest ignored.
std::optional<int64_t> leadingNumber(std::string_view text) {
  std::string copy(text);  // strtoll needs the terminating NUL
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str() || errno == ERANGE) return std::nullopt;
  return n;
}

// Major 0 is also what a version without a major number holds: such a
// version is of major 0 only when its text says so too ("0.9", not "1.2").
bool writtenMajorZero(const ToolVersion& v) { return leadingNumber(v.Version).value_or(0) == 0; }

}  // namespace

Result<const ToolVersion*> chooseVersion(const Tool& tool, std::string_view wanted) {
  if (wanted.empty()) {
    const ToolVersion* v = tool.GetDefaultVersion();
    if (v == nullptr) return fail(errorf("no default version available for {}", tool.ID));
    return v;
  }
  for (const ToolVersion& v : tool.Versions) {
    if (v.Version == wanted) return &v;
  }
  if (auto major = leadingNumber(wanted); major && *major >= 0) {
    for (const ToolVersion& v : tool.Versions) {
      if (v.MajorVersion == *major && (*major != 0 || writtenMajorZero(v))) return &v;
    }
  }
  return fail(errorf("version {} not found for tool {}", goQuote(wanted), tool.ID));
}

std::optional<std::string> firstInstalledVersion(const std::vector<metadata::InstalledTool>& records,
                                                 const std::string& toolID) {
  for (const metadata::InstalledTool& r : records) {
    if (r.ToolID == toolID) return r.Version;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> Engine::InstalledVersion(const std::string& toolID) {
  auto records = InstalledRecords();
  if (!records) return fail(records.error());
  return firstInstalledVersion(*records, toolID);
}

Status Engine::removeStaleMetadataIfNeeded(const std::string& id, const std::string& ver) {
  auto found = metadata_->Find(id, ver);
  if (!found) return fail(errorf("engine: load metadata for {}@{}: {}", id, ver, found.error()));
  if (!*found) return {};
  std::string dir(util::trimSpace((*found)->InstallDir));
  if (dir.empty()) {
    util::logf(*logger_, "stale metadata detected for {}@{}: empty install_dir, removing record", id, ver);
    return metadata_->Remove(id, ver);
  }
  auto present = util::exists(dir);
  if (!present) return fail(errorf("engine: stat install dir for {}@{}: {}", id, ver, present.error()));
  if (*present) return {};
  util::logf(*logger_, "stale metadata detected for {}@{}: {} does not exist, removing record", id, ver, dir);
  if (auto st = metadata_->Remove(id, ver); !st) {
    return fail(errorf("engine: remove stale metadata for {}@{}: {}", id, ver, st.error()));
  }
  return {};
}

Status Engine::checkNotInstalled(const std::string& id, const std::string& ver) {
  if (auto st = removeStaleMetadataIfNeeded(id, ver); !st) return st;
  auto found = metadata_->Find(id, ver);
  if (!found) return fail(errorf("engine: check installed state for {}@{}: {}", id, ver, found.error()));
  if (*found) return fail(errorf("engine: {}: {}@{}", ErrAlreadyInstalled, id, ver));
  return {};
}

Result<InstallResult> Engine::InstallTool(const Tool& tool, const ToolVersion& version) {
  InstallRunning running(*this);
  const std::string& id = tool.ID;
  const std::string& ver = version.Version;
  if (auto st = checkIdentity("install", id, ver); !st) return fail(st.error());
  if (auto st = checkNotInstalled(id, ver); !st) return fail(st.error());
  auto prepared = [&] {
    installer::ScopedProgressObserver progress(observer_.Download);
    installer::ScopedNoticeObserver notices(observer_.Notice);
    return installer_->PrepareBundle(tool, version, Platform());
  }();
  if (!prepared) return fail(errorf("engine: prepare bundle for {}@{}: {}", id, ver, prepared.error()));
  // The installer's cleanup runs on every way out from here.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() {
      if (fn) fn();
    }
  } cleanup{prepared->Cleanup};
  // Files and record are placed under the state file's lock, so that a
  // restore or removal never runs between them and deletes the files of a
  // record about to be written. Another process may have installed the
  // version during the download: asked again under the lock.
  auto held = metadata_->Hold();
  if (!held) return fail(errorf("engine: install {}@{}: {}", id, ver, held.error()));
  if (auto st = checkNotInstalled(id, ver); !st) return fail(st.error());
  // Files first, record last: a crash in between leaves files without a
  // record, which the next install of the version simply replaces.
  adapter_->TakeAddedPathFile();  // an earlier, failed install's is not this one's
  auto installed = adapter_->InstallBundle(prepared->Bundle, adapter::InstallOptions{});
  if (!installed) {
    removeEmptyToolDir(id);
    return fail(errorf("engine: install {}@{}: {}", id, ver, installed.error()));
  }
  const adapter::Bundle& b = prepared->Bundle;
  metadata::InstalledTool record{.ToolID = id,
                                 .ToolName = tool.Name,
                                 .Version = ver,
                                 .Platform = Platform(),
                                 .InstallDir = installed->InstallDir,
                                 .Symlinks = installed->Symlinks,
                                 .InstalledAt = util::formatNow("%Y-%m-%dT%H:%M:%SZ", true),
                                 .SHA256 = b.SHA256,
                                 .Verified = b.Verified,
                                 .Method = b.Method,
                                 .SystemVersion = b.SystemVersion};
  if (auto st = metadata_->Upsert(record); !st) {
    return fail(errorf("engine: record installed metadata for {}@{}: {}", id, ver, st.error()));
  }
  util::logf(*logger_, "installed {}@{} into {}", id, ver, installed->InstallDir);
  pruneDownloadCache(b.ArchivePath);
  notifyPathAdded();
  return InstallResult{.Result = std::move(*installed)};
}

void Engine::removeEmptyToolDir(const std::string& id) {
  (void)::rmdir(util::DataRoot(util::path::Abs(GetJEVRoot())).toolDir(id).c_str());  // fails while anything is left
}

Result<bool> Engine::removeSymlinkIfOwned(const std::string& link, const std::string& installDir) {
  auto target = util::readLink(link);
  if (!target) {
    if (isNotExist(target.error())) return false;
    return fail(target.error());
  }
  // A relative target is never counted as jev's own; absolute ones are
  // compared with the absolute installation directory.
  if (!util::path::Within(*target, util::path::Abs(installDir))) return false;
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) return fail(Error::fromErrno("remove", link, errno));
  return true;
}

// A record names what removal deletes, and a hand-edited or corrupt one
// must not name the data root's own parts (metadata, cache, bin, all of
// tools) or another tool's files: only a directory strictly below
// tools/<id>/ and only links inside bin/.
Status Engine::checkRemovable(const std::string& id, const std::string& ver, const std::string& dir,
                              const std::vector<std::string>& links) {
  std::string root = util::path::Abs(GetJEVRoot());
  std::string absDir = util::path::Abs(dir);
  if (!util::path::Below(absDir, root)) {
    return fail(errorf("engine: remove {}@{}: install dir {} is outside jev root {}, refusing to delete", id, ver,
                       goQuote(dir), goQuote(root)));
  }
  std::string toolDir = util::DataRoot(root).toolDir(id);
  if (!util::path::Below(absDir, toolDir)) {
    return fail(errorf("engine: remove {}@{}: install dir {} is not inside {}, refusing to delete", id, ver,
                       goQuote(dir), goQuote(toolDir)));
  }
  std::string bin = util::DataRoot(root).bin();
  for (const std::string& link : links) {
    if (!util::path::Below(util::path::Abs(link), bin)) {
      return fail(errorf("engine: remove {}@{}: link {} is not inside {}, refusing to delete", id, ver, goQuote(link),
                         goQuote(bin)));
    }
  }
  return {};
}

Status Engine::RemoveTool(const std::string& id, const std::string& ver) {
  if (auto st = checkIdentity("remove", id, ver); !st) return st;
  // Held to the end, so that no install of this version interleaves.
  auto held = metadata_->Hold();
  if (!held) return fail(errorf("engine: remove {}@{}: {}", id, ver, held.error()));
  auto found = metadata_->Find(id, ver);
  if (!found) return fail(errorf("engine: load metadata for {}@{}: {}", id, ver, found.error()));
  std::string root = util::path::Abs(GetJEVRoot());
  util::DataRoot layout(root);
  std::string dir = layout.versionDir(id, ver);
  if (*found && !util::trimSpace((*found)->InstallDir).empty()) dir = (*found)->InstallDir;
  std::vector<std::string> links = {layout.binEntry(id)};
  if (*found && !(*found)->Symlinks.empty()) links = (*found)->Symlinks;
  // Everything is checked before anything is deleted: a refused record
  // deletes nothing and stays.
  if (auto st = checkRemovable(id, ver, dir, links); !st) return st;
  std::string absDir = util::path::Abs(dir);
  if (auto st = util::removeAll(absDir); !st) {
    return fail(errorf("engine: remove {}@{}: remove install dir: {}", id, ver, st.error()));
  }
  removeEmptyToolDir(id);
  int removed = 0;
  for (const std::string& link : links) {
    auto gone = removeSymlinkIfOwned(link, absDir);
    if (!gone) return fail(errorf("engine: remove {}@{}: remove symlink {}: {}", id, ver, link, gone.error()));
    removed += *gone ? 1 : 0;
  }
  if (auto st = metadata_->Remove(id, ver); !st) {
    return fail(errorf("engine: remove metadata for {}@{}: {}", id, ver, st.error()));
  }
  util::logf(*logger_, "removed {}@{} (install dir: {}, symlinks removed: {})", id, ver, dir, removed);
  return {};
}

Result<InstallResult> Engine::installOrFinish(const Tool& tool, const ToolVersion& latest) {
  auto installed = InstallTool(tool, latest);
  if (installed || !errorIs(installed.error(), ErrAlreadyInstalled)) return installed;
  // An update killed between its install and its removals left the new
  // version recorded: it only needs the removals now.
  auto found = metadata_->Find(tool.ID, latest.Version);
  if (!found || !*found) return installed;
  util::logf(*logger_, "finishing an interrupted update: {}@{} is already installed", tool.ID, latest.Version);
  const metadata::InstalledTool& r = **found;
  return InstallResult{
      .Result = {.ToolID = r.ToolID, .Version = r.Version, .InstallDir = r.InstallDir, .Symlinks = r.Symlinks}};
}

Result<InstallResult> Engine::UpdateTool(const std::string& id) {
  auto tools = loadCatalog();
  if (!tools) return fail(errorf("engine: update {}: load catalog: {}", id, tools.error()));
  auto tool = std::find_if(tools->begin(), tools->end(), [&](const Tool& t) { return t.ID == id; });
  if (tool == tools->end()) return fail(errorf("engine: update {}: tool not found in catalog", id));
  const ToolVersion* latest = tool->GetDefaultVersion();
  if (latest == nullptr) return fail(errorf("engine: update {}: no version available in catalog", id));
  auto state = metadata_->Load();
  if (!state) return fail(errorf("engine: update {}: load metadata: {}", id, state.error()));
  if (!firstInstalledVersion(state->Installed, id)) return fail(errorf("engine: update {}: tool is not installed", id));
  // Every other recorded version of the tool goes, in store order.
  std::vector<std::string> olds;
  for (const metadata::InstalledTool& r : state->Installed) {
    if (r.ToolID == id && r.Version != latest->Version) olds.push_back(r.Version);
  }
  if (olds.empty()) return fail(errorf("engine: update {}: already at latest version {}", id, latest->Version));
  util::logf(*logger_, "updating {}: {} \xE2\x86\x92 {}", id, olds.front(), latest->Version);
  auto installed = installOrFinish(*tool, *latest);
  if (!installed) return fail(errorf("engine: update {}: install new version: {}", id, installed.error()));
  for (const std::string& old : olds) {
    if (auto st = RemoveTool(id, old); !st)
      return fail(errorf("engine: update {}: remove old version: {}", id, st.error()));
  }
  util::logf(*logger_, "updated {}: {} \xE2\x86\x92 {}", id, olds.front(), latest->Version);
  return installed;
}

Result<std::vector<UpdateStatus>> Engine::CheckUpdates() {
  auto state = metadata_->Load();
  if (!state) return fail(errorf("engine: check updates: load metadata: {}", state.error()));
  auto tools = loadCatalog();
  if (!tools) return fail(errorf("engine: check updates: load catalog: {}", tools.error()));
  std::map<std::string, const Tool*> byID;
  for (const Tool& t : *tools) byID.emplace(t.ID, &t);
  std::vector<UpdateStatus> out;
  for (const metadata::InstalledTool& r : state->Installed) {
    UpdateStatus s{.ToolID = r.ToolID, .InstalledVer = r.Version};
    auto it = byID.find(r.ToolID);
    const ToolVersion* latest = it == byID.end() ? nullptr : it->second->GetDefaultVersion();
    if (latest == nullptr) {
      s.NotInCatalog = true;
    } else {
      s.AvailableVer = latest->Version;
      s.UpdateRequired = compareSemver(latest->Version, r.Version) > 0;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<ToolUpdate>> Engine::UpdateAll() {
  auto statuses = CheckUpdates();
  if (!statuses) return fail(statuses.error());
  std::vector<ToolUpdate> out;
  for (const std::string& id : toolsToUpdate(*statuses)) {
    auto updated = UpdateTool(id);
    out.push_back(updated ? ToolUpdate{.ToolID = id, .Result = *updated}
                          : ToolUpdate{.ToolID = id, .Failure = updated.error().message()});
  }
  return out;
}

Result<std::string> Engine::BinaryPath(const std::string& id) {
  std::string link = util::DataRoot(util::path::Abs(GetJEVRoot())).binEntry(id);
  auto read = util::readLink(link);
  if (!read) return fail(errorf("engine: binary path for {}: {}", id, read.error()));
  std::string target = std::move(*read);
  if (!target.starts_with("/")) target = Join({util::path::Dir(link), target});
  return util::path::Clean(target);
}

}  // namespace jev::engine
