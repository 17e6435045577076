/*
 * Turns keys into service requests and answers into the records and rows the view draws. request
 * queues each call's future with its callback in jobs_, and poll, run on the UI thread, hands
 * every ready answer to its callback. Each load callback decodes an answer, then refills one tab's
 * ListModel and the maps that key handlers and the view look up. Keys go to an open overlay first,
 * then the current list, then the keymap's actions.
 */
#include "tui/controller.h"

#include <chrono>

#include <fmt/format.h>

#include "tui/display.h"
#include "tui/keymap.h"

namespace jev::tui {

namespace {

// addLog drops the oldest line once the deque holds more than this.
constexpr size_t kKeptLogLines = 200;

// An answer read into records with `decode`, or the request's own error.
template <typename Decode>
auto decoded(const Result<Json>& answer, Decode decode) -> decltype(decode(*answer)) {
  if (!answer) return fail(answer.error());
  return decode(*answer);
}

}  // namespace

const std::string* Controller::update(const std::string& toolID) const {
  auto it = updates_.find(toolID);
  return it == updates_.end() ? nullptr : &it->second;
}

const ToolInfo* Controller::tool(const std::string& id) const {
  auto it = tools_.find(id);
  return it == tools_.end() ? nullptr : &it->second;
}

void Controller::addLog(std::string_view line) {
  log_.emplace_back(logLineText(line));
  if (log_.size() > kKeptLogLines) log_.pop_front();
}

void Controller::request(const std::string& method, Json params, std::function<void(Result<Json>)> done) {
  jobs_.push_back({service_.send(method, std::move(params)), std::move(done)});
}

void Controller::poll() {
  // Only unready jobs advance i; a finished one is erased and the same index is checked again. The
  // zero wait tests readiness without blocking.
  for (size_t i = 0; i < jobs_.size();) {
    if (jobs_[i].answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++i;
      continue;
    }
    // The job leaves jobs_ before its callback runs, since the callback may call request, which
    // appends to jobs_ and could invalidate a reference into it.
    Job job = std::move(jobs_[i]);
    jobs_.erase(jobs_.begin() + long(i));
    // Answers are read without throwing; this is for what still might (a
    // text that is no UTF-8 written back out): the service is then as good
    // as gone.
    try {
      job.done(job.answer.get());
    } catch (const std::exception& e) {
      unreadable_ = std::string("the service answered something jev-tui cannot read: ") + e.what();
    }
  }
}

void Controller::loadAll() {
  loadCatalog();
  loadInstalled();
  loadProfiles();
  loadSettings();
  loadHealth();
}

void Controller::reload(Reload what) {
  // Tools refreshes only the catalog and installed tabs, the latter also rechecking updates; All
  // refreshes every tab.
  if (what == Reload::All) return loadAll();
  loadCatalog();
  loadInstalled();
}

void Controller::loadCatalog() {
  request("engine.catalog", nullptr, [this](Result<Json> r) {
    auto tools = decoded(r, decodeCatalog);
    if (!tools) return setStatus("Catalog: " + tools.error().message(), true);
    std::vector<Row> rows;
    // tools_ is cleared only after a successful decode, so a failed load keeps the earlier records
    // and rows; the other loads do the same.
    tools_.clear();
    for (ToolInfo& t : *tools) {
      const VersionInfo* latest = t.latest();
      std::vector<std::string> tags{t.ID, t.Category};
      tags.insert(tags.end(), t.Tags.begin(), t.Tags.end());
      rows.push_back({t.ID,
                      {t.ID, latest != nullptr ? latest->Version : "-", "", t.Category, t.Description},
                      t.Name,
                      t.Description,
                      std::move(tags)});
      std::string id = t.ID;
      tools_[id] = std::move(t);
    }
    lists_[kTools].setRows(std::move(rows));
    // The count replaces only the initial status, so it never hides a message another answer has
    // already set.
    if (status_ == "Loading...") setStatus(fmt::format("{} tools in the catalog", tools_.size()));
  });
}

void Controller::loadInstalled() {
  request("engine.installed", nullptr, [this](Result<Json> r) {
    auto records = decoded(r, decodeInstalled);
    if (!records) return setStatus("Installed: " + records.error().message(), true);
    std::vector<Row> rows;
    installed_.clear();
    installedRecords_.clear();
    for (InstalledInfo& rec : *records) {
      // try_emplace keeps the first version listed for a tool, so with several versions installed,
      // installed_ holds the first record's version while installedRecords_ keeps one entry per
      // id@version.
      installed_.try_emplace(rec.ToolID, rec.Version);
      std::string key = rec.ToolID + "@" + rec.Version;
      rows.push_back(
          {key, {rec.ToolID, rec.Version, rec.InstalledAt.substr(0, 19), ""}, rec.ToolID, rec.ToolName, {rec.ToolID}});
      installedRecords_[key] = std::move(rec);
    }
    lists_[kInstalled].setRows(std::move(rows));
  });
  request("engine.checkUpdates", nullptr, [this](Result<Json> r) {
    updates_.clear();
    // A report that cannot be read shows no updates, as a failed one.
    auto updates = decoded(r, decodeUpdates);
    if (!updates) return;
    for (const UpdateInfo& u : *updates) {
      if (u.UpdateRequired) updates_[u.ToolID] = u.AvailableVer;
    }
  });
}

void Controller::loadProfiles() {
  request("engine.profiles", nullptr, [this](Result<Json> r) {
    auto profiles = decoded(r, decodeProfiles);
    if (!profiles) return setStatus("Profiles: " + profiles.error().message(), true);
    std::vector<Row> rows;
    profiles_.clear();
    for (ProfileInfo& p : *profiles) {
      rows.push_back({p.ID, {p.ID, p.Name, p.toolList()}, p.Name, p.Description, {p.ID, p.Category}});
      std::string id = p.ID;
      profiles_[id] = std::move(p);
    }
    lists_[kProfiles].setRows(std::move(rows));
  });
}

void Controller::loadSettings() {
  request("engine.settings.groups", nullptr, [this](Result<Json> r) {
    auto groups = decoded(r, decodeSettings);
    if (!groups) return setStatus("Settings: " + groups.error().message(), true);
    std::vector<Row> rows;
    settings_.clear();
    for (SettingsGroupInfo& g : *groups) {
      for (SettingInfo& s : g.Settings) {
        rows.push_back({s.ID, {g.Name, s.Name, settingValueText(s.ID, s.Value)}, s.Name, s.Description, {s.ID}});
        std::string id = s.ID;
        settings_[id] = std::move(s);
      }
    }
    lists_[kSettings].setRows(std::move(rows));
  });
}

void Controller::loadHealth() {
  request("engine.doctor", nullptr, [this](Result<Json> r) {
    if (!r) return setStatus("Health: " + r.error().message(), true);
    // Health rows are built from the raw answer and no records are kept, so Enter on this tab
    // shows nothing.
    lists_[kHealth].setRows(healthRows(*r));
  });
}

void Controller::act(const std::string& label, const std::string& method, Json params, Reload after) {
  setStatus(label + "...");
  // label and after are captured by value because the callback runs later from poll, after act has
  // returned; the reload follows a failure as well.
  request(method, std::move(params), [this, label, after](Result<Json> r) {
    if (!r) {
      setStatus(label + " failed: " + r.error().message(), true);
    } else {
      setStatus(label + ": done");
    }
    reload(after);
  });
}

void Controller::applyProfile(const std::string& id) {
  setStatus("Applying " + id + "...");
  request("engine.applyProfile", {{"profile_id", id}}, [this, id](Result<Json> r) {
    auto applied = decoded(r, decodeApply);
    if (!applied) return setStatus("Applying " + id + " failed: " + applied.error().message(), true);
    setStatus("Applied " + id);
    showText("Profile " + id, applied->lines());
    reload(Reload::Tools);
  });
}

void Controller::confirm(std::string question, std::function<void()> yes) {
  // The braced fields are kind, title, lines, onYes, settingID and text, in Overlay's order.
  overlay_ = {Overlay::Confirm, std::move(question) + " y/n", {}, std::move(yes), "", ""};
}

void Controller::showText(std::string title, std::vector<std::string> lines) {
  overlay_ = {Overlay::Text, std::move(title), std::move(lines), nullptr, "", ""};
}

void Controller::onToolAction(Action a) {
  const Row* row = list().selected();
  // Tool actions apply only on the Tools and Installed tabs; on both, the row's first cell is the
  // tool id.
  if (row == nullptr || (tab_ != kTools && tab_ != kInstalled)) return;
  std::string id = row->cells[0];
  if (a == Action::Install) {
    act("Installing " + id, "engine.installTool", {{"tool_id", id}, {"version_str", ""}}, Reload::Tools);
  } else if (a == Action::Update) {
    act("Updating " + id, "engine.updateTool", {{"tool_id", id}}, Reload::Tools);
  } else if (a == Action::Remove) {
    auto it = installed_.find(id);
    // On Installed the row itself names the version; on Tools it comes from installed_, and an
    // empty version means there is nothing to remove.
    std::string version = tab_ == kInstalled ? row->cells[1] : it != installed_.end() ? it->second : "";
    if (version.empty()) return setStatus(id + " is not installed", true);
    confirm("Remove " + id + " " + version + "?", [this, id, version] {
      act("Removing " + id, "engine.removeTool", {{"tool_id", id}, {"version", version}}, Reload::Tools);
    });
  }
}

void Controller::onSettingEnter(const std::string& id) {
  auto it = settings_.find(id);
  if (it == settings_.end()) return;
  const SettingInfo& s = it->second;
  // A bool setting toggles at once; string and path settings open the line editor filled with the
  // current value; other types do nothing.
  if (s.Type == "bool") return act("Toggling " + id, "engine.settings.toggle", {{"id", id}}, Reload::All);
  if (s.Type == "string" || s.Type == "path") {
    overlay_ = {Overlay::Edit, "Edit " + id + " (Enter saves, Esc cancels)", {}, nullptr, id, s.Value};
  }
}

void Controller::onEnter() {
  const Row* row = list().selected();
  if (row == nullptr) return;
  std::string key = row->key;
  if (tab_ == kProfiles) return confirm("Apply profile " + key + "?", [this, key] { applyProfile(key); });
  if (tab_ == kSettings) return onSettingEnter(key);
  std::vector<std::string> lines;
  if (tab_ == kTools) {
    const ToolInfo* t = tool(key);
    if (t == nullptr) return;
    lines.push_back(t->Name + " - " + t->Description);
    for (const VersionInfo& v : t->Versions) {
      lines.push_back(fmt::format("  {}{}  methods: {}", v.Version, v.IsLatest ? " (latest)" : "", v.methodTypes()));
    }
  } else if (tab_ == kInstalled) {
    auto it = installedRecords_.find(key);
    if (it == installedRecords_.end()) return;
    lines = it->second.Shown;
  } else {
    return;  // a health check has no details beyond its row
  }
  showText(key, std::move(lines));
}

void Controller::onSettingReset() {
  const Row* row = list().selected();
  if (tab_ != kSettings || row == nullptr) return;
  act("Resetting " + row->key, "engine.settings.reset", {{"id", row->key}}, Reload::All);
}

void Controller::onAction(Action a) {
  switch (a) {
    case Action::NextTab:
      // Adding kTabCount before subtracting keeps the value non-negative: from tab 0, PrevTab
      // gives (0 + 5 - 1) % 5 = 4.
      tab_ = (tab_ + 1) % kTabCount;
      break;
    case Action::PrevTab:
      tab_ = (tab_ + kTabCount - 1) % kTabCount;
      break;
    case Action::Tab1:
    case Action::Tab2:
    case Action::Tab3:
    case Action::Tab4:
    case Action::Tab5:
      // The index is the action's distance from Tab1, so this needs Tab1 to Tab5 to be consecutive
      // in Action.
      tab_ = int(a) - int(Action::Tab1);
      break;
    case Action::Install:
    case Action::Update:
    case Action::Remove:
      onToolAction(a);
      break;
    case Action::Enter:
      onEnter();
      break;
    case Action::Reset:
      onSettingReset();
      break;
    case Action::Help: {
      std::vector<std::string> lines;
      // keyHelp's array ends with a null pointer.
      for (const char* const* l = keyHelp(); *l != nullptr; ++l) lines.emplace_back(*l);
      showText("Keys", std::move(lines));
      break;
    }
    default:
      break;
  }
}

void Controller::handleOverlayKey(int k) {
  Overlay& o = overlay_;
  if (o.kind == Overlay::Confirm) {
    if (k == 'y' || k == 'Y') {
      // onYes is moved out and the overlay cleared before it runs, so an overlay or status the
      // callback sets is not wiped by the reset.
      auto yes = std::move(o.onYes);
      o = {};
      yes();
    } else if (k == 'n' || k == 'N' || k == keys::kEscape) {
      o = {};
      setStatus("Cancelled");
    }
  } else if (o.kind == Overlay::Edit) {
    if (k == keys::kEscape) {
      o = {};
    } else if (k == keys::kEnter || k == '\r' || k == keys::kEnterPad) {
      std::string id = o.settingID, value = o.text;
      o = {};
      act("Setting " + id, "engine.settings.set", {{"id", id}, {"value", value}}, Reload::All);
    } else if (k == keys::kBackspace || k == keys::kBackspaceAscii || k == 8) {
      while (!o.text.empty() && (o.text.back() & 0xC0) == 0x80) o.text.pop_back();
      if (!o.text.empty()) o.text.pop_back();
    } else if (k >= 32 && k < 256 && k != 127) {
      o.text += char(k);
    }
  } else if (k == keys::kEscape || k == 'q' || k == keys::kEnter) {
    o = {};
  }
}

bool Controller::handleKey(int k) {
  // Ctrl-C quits even over an overlay; a resize is swallowed so it neither closes an overlay nor
  // reaches the list.
  if (k == keys::kCtrlC) return false;
  if (k == keys::kResize) return true;
  if (overlay_.kind != Overlay::None) {
    handleOverlayKey(k);
    return true;
  }
  if (list().key(k)) return true;
  Action a = actionFor(k);
  if (a == Action::Quit) return false;
  onAction(a);
  return true;
}

}  // namespace jev::tui
