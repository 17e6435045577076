// What the commands share: the engine for one command run, the wrappers
// around a failure to make it, the numbered results of the last search, and
// the report of a profile application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/spinner.h"
#include "engine/api.h"
#include "engine/records.h"
#include "profiles/profile.h"
#include "util/error.h"

namespace jev::cli {

// The engine for this command run or service, the one way every front end
// makes it: the user's data root, the built-in catalog and profile trees,
// and `logger` (the standard log when empty), which the installer and its
// backends keep too. Front ends reach it through its API alone.
Result<std::unique_ptr<engine::Api>> newEngine(std::shared_ptr<util::Logger> logger = {});

// "failed to initialize engine: <err>".
Error wrapInitEngineErr(const Error& err);
// "engine: <err>".
Error wrapEngineErr(const Error& err);

// One numbered result of a search, as kept in last-search.json.
struct lastSearchItem {
  int64_t N = 0;
  std::string Type{};  // "tool", "profile" or "bundle"
  std::string ID{};    // tool or profile id; "" for a bundle
  std::string URL{};   // a bundle's repository address; "" otherwise
  std::string Name{};  // a bundle's "owner/repo"; "" otherwise
};

struct lastSearch {
  std::string Query{};
  std::vector<lastSearchItem> Items{};
};

// Replaces <jevRoot>/last-search.json with the results just printed. Best
// effort: a failure leaves the older file, and is not reported.
void saveLastSearch(const std::string& jevRoot, const std::string& query, const std::vector<lastSearchItem>& items);

// What a command argument stands for: the argument itself (Kind ""), or the
// id or address behind a result number of the last search.
struct resolvedArg {
  std::string Text{};
  std::string Kind{};  // "tool", "profile", "bundle", or "" for no number
};
Result<resolvedArg> resolveArg(const std::string& jevRoot, const std::string& arg);

// "<id>@<version>" split at its first "@" unless that is the first
// character; no "@" gives an empty version.
struct toolSpec {
  std::string ID{};
  std::string Version{};
};
toolSpec splitToolSpec(const std::string& arg);

// The OK/SKIP/FAIL line of every tool and the closing count line; fails,
// after the whole report, when any tool failed.
Status printProfileReport(const profiles::Profile& profile, const engine::ProfileResult& result);

// "Error: <message>" and a line end on standard error, the whole message
// even when it holds a NUL byte.
void printErrorLine(std::string_view message);

// A failure whose error lines are already on standard error: the shell only
// sets the exit status.
extern const Error ErrReported;

// Runs `act` for each name in turn. A single name gives its own status;
// with several, each failure's error line is printed as it happens, the
// other names are still done, and any failure ends in ErrReported.
Status forEachName(const std::vector<std::string>& names, const std::function<Status(const std::string&)>& act);

// What installs show as they go: on a terminal a spinner that follows the
// download, the commands each install linked, once the start-up file that
// got the PATH block, and for a profile a line per tool as it finishes. It
// is the engine's install observer while it lives.
class installDisplay {
 public:
  // A spinner is drawn only on a terminal, and only while the log is
  // silent: log lines would tear it.
  explicit installDisplay(engine::Api& e);
  ~installDisplay();
  installDisplay(const installDisplay&) = delete;
  installDisplay& operator=(const installDisplay&) = delete;

  // Shows "Installing <id>@<version>..." in a spinner.
  void begin(const std::string& toolID, const std::string& version);
  // Removes the spinner, so that whole lines follow.
  void end();
  // "  Linked: a, b" (none without links), then the PATH line when this
  // install added the block.
  void printLinks(const std::vector<std::string>& links);

 private:
  void toolDone(const engine::ToolInstallStatus& s, const std::vector<std::string>& links);
  void printLinksLocked(const std::vector<std::string>& links);
  void progress(const installer::DownloadProgress& p);
  // A line from the installer for the user, on standard error.
  void notice(const std::string& line);

  engine::Api& e_;
  bool spin_;
  std::mutex mu_;  // one tool's lines at a time
  std::unique_ptr<cliSpinner> spinner_;
  std::string label_;     // the spinner's text before any progress
  std::string pathFile_;  // the start-up file the running install changed
};

// "Added <bin> to PATH in <rc>; open a new terminal or run: source <rc>",
// the home directory written "~" (". <rc>" for a plain .profile, which sh
// reads and has no "source").
std::string pathAddedLine(const std::string& binDir, const std::string& rcFile);

// The profile's tool ids, ", "-separated.
std::string joinedToolIDs(const profiles::Profile& profile);

}  // namespace jev::cli
