/*
 * Shared helpers for the CLI actions: building the engine with its embedded catalog and profiles,
 * wording engine errors, splitting "id@version", printing profile reports and error lines, and
 * running an action over several names. installDisplay hooks an InstallObserver into the engine
 * for as long as it lives. Its callbacks, serialized by one mutex, drive a terminal spinner and
 * print each tool's result, its links and the PATH note. Failures that were already printed are
 * returned as ErrReported so callers can tell they were shown.
 */
#include "cli/command_support.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assets/assets.h"
#include "engine/engine.h"
#include "util/data_root.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::cli {

Result<std::unique_ptr<engine::Api>> newEngine(std::shared_ptr<util::Logger> logger) {
  // Catalog and profiles both point at the same embedded tree. The logger is set only when one was
  // given; otherwise the engine keeps its default.
  auto e = engine::Engine::New({[&](engine::Config& c) {
    c.EmbeddedCatalog = &assets::tree();
    c.EmbeddedProfiles = &assets::tree();
    if (logger) c.Logger = std::move(logger);
  }});
  if (!e) return fail(e.error());
  return std::unique_ptr<engine::Api>(std::move(*e));
}

Error wrapInitEngineErr(const Error& err) { return errorf("failed to initialize engine: {}", err); }

Error wrapEngineErr(const Error& err) { return errorf("engine: {}", err); }

toolSpec splitToolSpec(const std::string& arg) {
  size_t at = arg.find('@');
  if (at == std::string::npos || at == 0) return {.ID = arg};
  return {.ID = arg.substr(0, at), .Version = arg.substr(at + 1)};
}

std::string joinedToolIDs(const profiles::Profile& profile) {
  return util::terminalSafe(fmt::format("{}", fmt::join(profile.AllToolIDs(), ", ")));
}

// A tool with Err set and not skipped is a failure; a skipped tool counts as skipped even if Err
// is set. Lines go to stdout, and the Status fails when at least one tool failed.
Status printProfileReport(const profiles::Profile& profile, const engine::ProfileResult& result) {
  auto safe = [](std::string_view s) { return util::terminalSafe(s); };
  int installed = 0, skipped = 0, failed = 0;
  for (const engine::ToolInstallStatus& s : result.Tools) {
    if (s.Err && !s.Skipped) {
      fmt::print("  FAIL  {}: {}\n", safe(s.ToolID), util::terminalSafe(s.Err->message(), true));
      ++failed;
    } else if (s.Skipped) {
      fmt::print("  SKIP  {}@{} (already installed)\n", safe(s.ToolID), safe(s.Version));
      ++skipped;
    } else {
      fmt::print("  OK    {}@{}\n", safe(s.ToolID), safe(s.Version));
      ++installed;
    }
  }
  fmt::print("\nProfile {}: {} installed, {} skipped, {} failed\n", safe(profile.Name), installed, skipped, failed);
  if (failed == 0) return {};
  return fail(errorf("profile {}: {} of {} tool(s) failed, listed above", util::goQuote(profile.Name), failed,
                     result.Tools.size()));
}

void printErrorLine(std::string_view message) {
  std::string line = "Error: ";
  // Messages name URLs, files and ids from outside: shown, never obeyed.
  line.append(util::terminalSafe(message, true)).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

const Error ErrReported = Error::sentinel("failed, reported above");

// With one name, its error is returned unprinted for the caller to report. With several, each
// failure is printed, the loop continues, and ErrReported comes back at the end. An empty list
// succeeds.
Status forEachName(const std::vector<std::string>& names, const std::function<Status(const std::string&)>& act) {
  if (names.size() == 1) return act(names.front());
  bool failed = false;
  for (const std::string& name : names) {
    Status st = act(name);
    if (st) continue;
    failed = true;
    std::fflush(stdout);  // the error line after the output that led to it
    printErrorLine(st.error().message());
  }
  if (failed) return fail(ErrReported);
  return {};
}

namespace {

constexpr const char* kCheck = "\xE2\x9C\x93";
constexpr const char* kCross = "\xE2\x9C\x97";

// `path` with the home directory written "~".
std::string tildePath(const std::string& path) {
  std::string home = util::getenvOr("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/" || !path.starts_with(home + "/")) return path;
  return "~" + path.substr(home.size());
}

}  // namespace

std::string pathAddedLine(const std::string& binDir, const std::string& rcFile) {
  std::string rc = tildePath(rcFile);
  // A ".profile" file gets the POSIX "." command, because plain sh has no `source`.
  std::string reload = util::path::Base(rcFile) == ".profile" ? ". " + rc : "source " + rc;
  return fmt::format("Added {} to PATH in {}; open a new terminal or run: {}", tildePath(binDir), rc, reload);
}

// The spinner runs only when the standard log has no output. When the log is on, it shows progress
// instead.
installDisplay::installDisplay(engine::Api& e) : e_(e), spin_(util::standardLog().output() == nullptr) {
  engine::InstallObserver observer{
      .ToolStarted = [this](const std::string& id, const std::string& version) { begin(id, version); },
      .Download = [this](const installer::DownloadProgress& p) { progress(p); },
      .Notice = [this](const std::string& line) { notice(line); },
      .PathAdded =
          [this](const std::string& rc) {
            // Only records the file. The PATH note prints with the next links output and then
            // clears.
            std::lock_guard lock(mu_);
            pathFile_ = rc;
          },
      .ToolDone = [this](const engine::ToolInstallStatus& s,
                         const std::vector<std::string>& links) { toolDone(s, links); },
  };
  e_.SetInstallObserver(observer);
}

installDisplay::~installDisplay() {
  // The observer is detached before the spinner stops, so no callback reaches a destroyed display.
  e_.SetInstallObserver(engine::InstallObserver{});
  end();
}

void installDisplay::begin(const std::string& toolID, const std::string& version) {
  std::lock_guard lock(mu_);
  label_ = util::terminalSafe(fmt::format("Installing {}@{}...", toolID, version));
  // Any earlier spinner is stopped before a new one starts with the new label.
  spinner_.reset();
  if (spin_) spinner_ = startSpinnerOnTerminal(label_);
}

void installDisplay::end() {
  std::lock_guard lock(mu_);
  spinner_.reset();
}

void installDisplay::progress(const installer::DownloadProgress& p) {
  std::lock_guard lock(mu_);
  // Progress is dropped when no spinner is running.
  if (spinner_) spinner_->Update(downloadMessage(label_, p.Bytes, p.Total, p.BytesPerSecond));
}

void installDisplay::notice(const std::string& line) {
  if (!spin_) return;  // the log is on and has the line
  std::lock_guard lock(mu_);
  // The spinner is paused so the notice gets a line of its own, then restarted with the same
  // label.
  bool spinning = spinner_ != nullptr;
  spinner_.reset();
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
  if (spinning) spinner_ = startSpinnerOnTerminal(label_);
}

void installDisplay::printLinks(const std::vector<std::string>& links) {
  std::lock_guard lock(mu_);
  printLinksLocked(links);
}

// The caller must hold mu_. std::exchange clears pathFile_, so the PATH note prints only once.
void installDisplay::printLinksLocked(const std::vector<std::string>& links) {
  std::vector<std::string> names;
  for (const std::string& link : links) names.push_back(util::terminalSafe(util::path::Base(link)));
  if (!names.empty()) fmt::print("  Linked: {}\n", fmt::join(names, ", "));
  if (pathFile_.empty()) return;
  std::string bin = util::DataRoot(util::path::Abs(e_.GetJEVRoot())).bin();
  fmt::print("{}\n", pathAddedLine(bin, std::exchange(pathFile_, {})));
}

void installDisplay::toolDone(const engine::ToolInstallStatus& s, const std::vector<std::string>& links) {
  std::lock_guard lock(mu_);
  // The spinner is stopped before the result line, so the two do not overwrite each other.
  spinner_.reset();
  std::string name = util::terminalSafe(s.Version.empty() ? s.ToolID : s.ToolID + "@" + s.Version);
  if (s.Err && !s.Skipped) {
    fmt::print("  {} {} failed: {}\n", kCross, name, util::terminalSafe(s.Err->message(), true));
  } else {
    fmt::print("  {} {} {}\n", kCheck, name, s.Skipped ? "already installed" : "installed");
  }
  printLinksLocked(links);
  std::fflush(stdout);
}

}  // namespace jev::cli
