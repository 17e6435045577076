// What the terminal UI does with keys and answers: a key becomes requests to
// the service, an answer becomes the records and rows the view draws. A
// change ("act") is followed by a reload of what it may have changed, and
// the reload is asked for only once the change's answer is in, so it never
// overtakes the change.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/list_model.h"
#include "tui/state.h"

namespace jev::tui {

enum TabID { kTools, kInstalled, kProfiles, kSettings, kHealth };
inline constexpr int kTabCount = 5;

// Where requests go: the service, or a fake in tests.
class Requests {
 public:
  virtual ~Requests() = default;
  // Sends `method` with `params` (null for none); the future holds the
  // answer's result or its error.
  virtual std::future<Result<Json>> send(const std::string& method, Json params) = 0;
};

// What covers the lists: nothing, a text (details, results, the key list),
// a y/n question, or the line editor of a setting.
struct Overlay {
  enum Kind { None, Text, Confirm, Edit } kind = None;
  std::string title;
  std::vector<std::string> lines;
  std::function<void()> onYes;
  std::string settingID, text;
};

class Controller {
 public:
  explicit Controller(Requests& service) : service_(service) {}

  // Asks for every tab's contents.
  void loadAll();
  // Hands each answer that has arrived to what asked for it, on this thread.
  void poll();
  // Acts on a key; false when it quits.
  bool handleKey(int k);
  // A "log" line of the service for the log pane.
  void addLog(std::string_view line);
  void setStatus(std::string s, bool error = false) {
    status_ = std::move(s);
    statusError_ = error;
  }

  // What the view draws.
  int tab() const { return tab_; }
  ListModel& list() { return lists_[size_t(tab_)]; }
  const Overlay& overlay() const { return overlay_; }
  const std::string& status() const { return status_; }
  bool statusError() const { return statusError_; }
  bool busy() const { return !jobs_.empty(); }  // requests on their way
  const std::deque<std::string>& log() const { return log_; }
  bool installed(const std::string& toolID) const { return installed_.contains(toolID); }
  // The version an update would bring `toolID` to; nullptr for none.
  const std::string* update(const std::string& toolID) const;
  // The catalog's tool `id`; nullptr when it has none.
  const ToolInfo* tool(const std::string& id) const;
  // Why an answer could not be read at all, once one could not.
  const std::optional<std::string>& unreadable() const { return unreadable_; }

 private:
  enum class Reload { Tools, All };

  void request(const std::string& method, Json params, std::function<void(Result<Json>)> done);
  void loadCatalog();
  void loadInstalled();
  void loadProfiles();
  void loadSettings();
  void loadHealth();
  void reload(Reload what);
  // Runs a change; once its answer is in, says how it went and reloads.
  void act(const std::string& label, const std::string& method, Json params, Reload after);
  void applyProfile(const std::string& id);

  void handleOverlayKey(int k);
  void onAction(Action a);
  void onEnter();
  void onSettingEnter(const std::string& id);
  void onToolAction(Action a);
  void onSettingReset();
  void confirm(std::string question, std::function<void()> yes);
  void showText(std::string title, std::vector<std::string> lines);

  // One request on its way, and what to do with its answer.
  struct Job {
    std::future<Result<Json>> answer;
    std::function<void(Result<Json>)> done;
  };

  Requests& service_;
  int tab_ = kTools;
  std::array<ListModel, kTabCount> lists_;
  std::map<std::string, ToolInfo> tools_;
  std::map<std::string, InstalledInfo> installedRecords_;  // by "id@version"
  std::map<std::string, ProfileInfo> profiles_;
  std::map<std::string, SettingInfo> settings_;
  std::map<std::string, std::string> installed_;  // tool id -> version
  std::map<std::string, std::string> updates_;    // tool id -> available version
  std::vector<Job> jobs_;
  std::optional<std::string> unreadable_;
  std::deque<std::string> log_;
  std::string status_ = "Loading...";
  bool statusError_ = false;
  Overlay overlay_;
};

}  // namespace jev::tui
