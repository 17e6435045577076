/*
 * Runs the terminal UI as one loop on a single thread: each turn it moves the service's log lines
 * into a bounded log, hands finished requests to their callbacks, redraws the whole screen and
 * waits up to 100 ms for a key. Requests are futures from the RPC client, kept in a job list each
 * with a callback; callbacks rebuild a tab's rows and its map of raw JSON records by row key,
 * which key handlers and the detail pane look up later. Keys go to an open overlay first, then the
 * current list, then the key map's actions. A Screen sets curses up before the App exists and ends
 * it when runUI returns.
 */
#include "tui/ui.h"

#include <curses.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "tui/display.h"
#include "tui/keymap.h"
#include "tui/list_model.h"

namespace jev::tui {

namespace {

// Rows the log pane shows; draw puts the log's rule this many rows plus two above the bottom,
// leaving room for the rule itself and the status line.
constexpr size_t kLogLines = 4;
constexpr std::array<const char*, 5> kTabNames = {"Tools", "Installed", "Profiles", "Settings", "Health"};
// The enumerators follow kTabNames, so a TabID indexes lists_ and records_ and equals the offset
// from Action::Tab1 used in onAction.
enum TabID { kTools, kInstalled, kProfiles, kSettings, kHealth };
// Pair numbers start at 1 because curses reserves pair 0 for the terminal's default colors.
enum Pair { kPairTab = 1, kPairSelected, kPairError, kPairDim };

// Missing keys and members of another kind both give an empty string, so building rows never
// throws over one odd field.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A tool's default version: the first marked latest, else the first.
const Json* latestVersion(const Json& tool) {
  // No versions member, a non-array or an empty array means no version, shown as "-" in the Tools
  // list.
  auto it = tool.find("versions");
  if (it == tool.end() || !it->is_array() || it->empty()) return nullptr;
  for (const Json& v : *it) {
    if (v.value("is_latest", false)) return &v;
  }
  // Reached only when no entry is marked latest: [1.6, 1.7 latest] gives 1.7, [1.6, 1.7] gives
  // 1.6.
  return &(*it)[0];
}

// Joins the install method types with commas: [{type: http}, {type: apt}] gives "http,apt"; no
// install_methods gives "".
std::string methodsOf(const Json& version) {
  std::string out;
  for (const Json& m : version.value("install_methods", Json::array())) {
    if (!out.empty()) out += ",";
    out += str(m, "type");
  }
  return out;
}

// One request on its way, and what to do with its answer.
struct Job {
  // Polled without blocking in pollJobs; get is called on it only once it is ready.
  std::future<Result<Json>> answer;
  // Runs on the UI thread, from pollJobs, with the answer or its error.
  std::function<void(Result<Json>)> done;
};

// What covers the lists: nothing, a text (details, results, the key list),
// a y/n question, or the line editor of a setting.
struct Overlay {
  // With any kind but None the overlay takes every key until it closes, and the lists get none.
  enum Kind { None, Text, Confirm, Edit } kind = None;
  std::string title;
  std::vector<std::string> lines;
  // Used only by Confirm, run after the user presses y.
  std::function<void()> onYes;
  // Used only by Edit: the setting's id and the value typed so far, as UTF-8 bytes.
  std::string settingID, text;
};

// Holds the state of one run: per tab a ListModel of rows and the raw record of each row, the
// pending jobs, the status line, the overlay, and the installed and update maps that decorate rows
// at draw time.
class App {
 public:
  explicit App(RpcClient& rpc) : rpc_(rpc) {}
  int run(std::string& why);
  void setColors(bool on) { colors_ = on; }

 private:
  // Requests.
  void request(const std::string& method, Json params, std::function<void(Result<Json>)> done);
  void pollJobs();
  void loadAll();
  void loadCatalog();
  void loadInstalled();
  void act(const std::string& label, const std::string& method, Json params);

  // Keys.
  bool handleKey(int k);  // false to quit
  void handleOverlayKey(int k);
  void onAction(Action a);
  void onEnter();
  void onToolAction(Action a);
  void onSettingReset();
  void confirm(std::string question, std::function<void()> yes);
  void showText(std::string title, std::vector<std::string> lines);

  // Drawing.
  void draw();
  void drawTabs();
  void drawList(int y, int height);
  void drawDetail(int y, int height);
  void drawLog(int y);
  void drawStatus();
  void drawOverlay();
  void line(int y, int x, const std::string& text, int width, attr_t attr = A_NORMAL);
  attr_t color(Pair p, attr_t fallback);

  // Every key and every draw goes through this, so changing tab_ switches both the list shown and
  // the list that keys move.
  ListModel& list() { return lists_[tab_]; }
  const Json* recordOf(TabID tab, const std::string& key);
  void setStatus(std::string s, bool error = false) {
    status_ = std::move(s);
    statusError_ = error;
  }

  RpcClient& rpc_;
  int tab_ = kTools;
  std::array<ListModel, 5> lists_;
  // Installed rows key on "id@version", every other tab on the record's id.
  std::array<std::map<std::string, Json>, 5> records_;
  std::vector<Job> jobs_;
  std::optional<std::string> unreadable_;  // set when an answer could not be read
  // Capped at 200 lines by run; only the last kLogLines are drawn.
  std::deque<std::string> log_;
  // loadCatalog replaces this with the tool count only while it still reads "Loading...", so an
  // error set before then stays on screen.
  std::string status_ = "Loading...";
  bool statusError_ = false;
  Overlay overlay_;
  std::map<std::string, std::string> installed_;  // tool id -> version
  std::map<std::string, std::string> updates_;    // tool id -> available version
  bool colors_ = false;
  // Picks the spinner frame and advances once per drawTabs while jobs are pending.
  unsigned spin_ = 0;
};

const Json* App::recordOf(TabID tab, const std::string& key) {
  auto it = records_[tab].find(key);
  return it == records_[tab].end() ? nullptr : &it->second;
}

void App::request(const std::string& method, Json params, std::function<void(Result<Json>)> done) {
  // Only queues the future; the callback runs later from pollJobs, never inside this call.
  jobs_.push_back({rpc_.send(method, std::move(params)), std::move(done)});
}

void App::pollJobs() {
  // i advances only when a job stays, because erasing shifts the next job into slot i.
  for (size_t i = 0; i < jobs_.size();) {
    if (jobs_[i].answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++i;
      continue;
    }
    // Moved out and erased before its callback runs, since callbacks call request and may grow
    // jobs_ under a reference into it.
    Job job = std::move(jobs_[i]);
    jobs_.erase(jobs_.begin() + long(i));
    // An answer of the wrong shape (a number where a text belongs) makes the
    // JSON library throw: the service is then as good as gone.
    try {
      job.done(job.answer.get());
    } catch (const std::exception& e) {
      unreadable_ = std::string("the service answered something jev-tui cannot read: ") + e.what();
    }
  }
}

// Sends six requests: catalog, installed and the update check through the two loaders, then
// profiles, settings groups and the health report. Answers arrive in any order and each fills only
// its own tab.
void App::loadAll() {
  loadCatalog();
  loadInstalled();
  request("engine.profiles", nullptr, [this](Result<Json> r) {
    // On failure the tab keeps its old rows and the error shows in the status line.
    if (!r) return setStatus("Profiles: " + r.error().message(), true);
    std::vector<Row> rows;
    records_[kProfiles].clear();
    // An answer that is not an array counts as an empty list and empties the tab.
    for (const Json& p : r->is_array() ? *r : Json::array()) {
      std::string id = str(p, "id"), tools;
      // Plain tool ids come first, then the ids of tool_refs, all joined by ", ": tools [jq] with
      // refs [{id: git}] give "jq, git". A tool entry that is not a string throws, which pollJobs
      // reports as an unreadable answer.
      for (const Json& t : p.value("tools", Json::array())) tools += (tools.empty() ? "" : ", ") + t.get<std::string>();
      for (const Json& t : p.value("tool_refs", Json::array())) tools += (tools.empty() ? "" : ", ") + str(t, "id");
      // Cells follow the Profiles titles ID, NAME, TOOLS.
      rows.push_back(
          {id, {id, str(p, "name"), tools}, str(p, "name"), str(p, "description"), {id, str(p, "category")}});
      records_[kProfiles][id] = p;
    }
    lists_[kProfiles].setRows(std::move(rows));
  });
  request("engine.settings.groups", nullptr, [this](Result<Json> r) {
    if (!r) return setStatus("Settings: " + r.error().message(), true);
    std::vector<Row> rows;
    for (const Json& g : r->is_array() ? *r : Json::array()) {
      for (const Json& s : g.value("settings", Json::array())) {
        std::string id = str(s, "id");
        // One row per setting keyed by its id, with the group's name in the first cell and the
        // value passed through settingValueText.
        rows.push_back({id,
                        {str(g, "name"), str(s, "name"), settingValueText(id, str(s, "value"))},
                        str(s, "name"),
                        str(s, "description"),
                        {id}});
        records_[kSettings][id] = s;
      }
    }
    lists_[kSettings].setRows(std::move(rows));
  });
  request("engine.doctor", nullptr, [this](Result<Json> r) {
    if (!r) return setStatus("Health: " + r.error().message(), true);
    // Health keeps no records, so Enter on a Health row finds none and does nothing.
    lists_[kHealth].setRows(healthRows(*r));
  });
}

void App::loadCatalog() {
  request("engine.catalog", nullptr, [this](Result<Json> r) {
    if (!r) return setStatus("Catalog: " + r.error().message(), true);
    std::vector<Row> rows;
    records_[kTools].clear();
    for (const Json& t : r->is_array() ? *r : Json::array()) {
      std::string id = str(t, "id");
      const Json* latest = latestVersion(t);
      std::vector<std::string> tags{id, str(t, "category")};
      for (const Json& tag : t.value("tags", Json::array())) tags.push_back(tag.get<std::string>());
      rows.push_back(
          {id,
           {id, latest != nullptr ? str(*latest, "version") : "-", "", str(t, "category"), str(t, "description")},
           str(t, "name"),
           str(t, "description"),
           std::move(tags)});
      records_[kTools][id] = t;
    }
    lists_[kTools].setRows(std::move(rows));
    // The count is of distinct ids, since records_ keys tools by id.
    if (status_ == "Loading...") setStatus(fmt::format("{} tools in the catalog", records_[kTools].size()));
  });
}

void App::loadInstalled() {
  request("engine.installed", nullptr, [this](Result<Json> r) {
    if (!r) return setStatus("Installed: " + r.error().message(), true);
    std::vector<Row> rows;
    // Cleared first, so a removed tool loses both its Installed row and its "*" in Tools.
    installed_.clear();
    records_[kInstalled].clear();
    for (const Json& rec : r->is_array() ? *r : Json::array()) {
      std::string id = str(rec, "tool_id"), version = str(rec, "version");
      installed_.try_emplace(id, version);
      std::string key = id + "@" + version;
      // installed_at keeps at most its first 19 characters; a shorter text is kept whole.
      rows.push_back({key, {id, version, str(rec, "installed_at").substr(0, 19), ""}, id, str(rec, "tool_name"), {id}});
      records_[kInstalled][key] = rec;
    }
    lists_[kInstalled].setRows(std::move(rows));
  });
  request("engine.checkUpdates", nullptr, [this](Result<Json> r) {
    // Cleared before looking at the answer, so a failed or malformed check leaves no update notes
    // behind.
    updates_.clear();
    if (!r || !r->is_array()) return;
    for (const Json& u : *r) {
      if (u.value("update_required", false)) updates_[str(u, "tool_id")] = str(u, "available_ver");
    }
  });
}

// Runs a change, then reloads what it may have changed.
void App::act(const std::string& label, const std::string& method, Json params) {
  // The label shows at once; the callback replaces it with "done" or the error, then reloads
  // catalog and installed whatever the outcome.
  setStatus(label + "...");
  request(method, std::move(params), [this, label](Result<Json> r) {
    if (!r) {
      setStatus(label + " failed: " + r.error().message(), true);
    } else {
      setStatus(label + ": done");
    }
    loadCatalog();
    loadInstalled();
  });
}

void App::confirm(std::string question, std::function<void()> yes) {
  // The title gets " y/n" appended; handleOverlayKey runs yes only on y or Y.
  overlay_ = {Overlay::Confirm, std::move(question) + " y/n", {}, std::move(yes), "", ""};
}

void App::showText(std::string title, std::vector<std::string> lines) {
  overlay_ = {Overlay::Text, std::move(title), std::move(lines), nullptr, "", ""};
}

void App::onToolAction(Action a) {
  const Row* row = list().selected();
  // Only Tools and Installed rows name a tool, so these keys do nothing on other tabs.
  if (row == nullptr || (tab_ != kTools && tab_ != kInstalled)) return;
  // Cell 0 is the tool id on both tabs, while the row keys differ (id on Tools, id@version on
  // Installed).
  std::string id = row->cells[0];
  if (a == Action::Install) {
    act("Installing " + id, "engine.installTool", {{"tool_id", id}, {"version_str", ""}});
  } else if (a == Action::Update) {
    act("Updating " + id, "engine.updateTool", {{"tool_id", id}});
  } else if (a == Action::Remove) {
    // On Installed the row's own version is removed; on Tools it comes from installed_, and an
    // empty result is reported without asking.
    std::string version = tab_ == kInstalled ? row->cells[1] : installed_.contains(id) ? installed_[id] : "";
    if (version.empty()) return setStatus(id + " is not installed", true);
    // id and version are captured by value, since reloads may replace the rows before the user
    // answers.
    confirm("Remove " + id + " " + version + "?", [this, id, version] {
      act("Removing " + id, "engine.removeTool", {{"tool_id", id}, {"version", version}});
    });
  }
}

void App::onEnter() {
  const Row* row = list().selected();
  if (row == nullptr) return;
  std::string key = row->key;
  if (tab_ == kProfiles) {
    // After confirmation, each tool and dotfile in the answer becomes a line of a text overlay,
    // then catalog and installed are reloaded.
    return confirm("Apply profile " + key + "?", [this, key] {
      setStatus("Applying " + key + "...");
      request("engine.applyProfile", {{"profile_id", key}}, [this, key](Result<Json> r) {
        if (!r) return setStatus("Applying " + key + " failed: " + r.error().message(), true);
        std::vector<std::string> lines;
        for (const Json& t : r->value("tools", Json::array())) {
          // A tool counts as failed when its entry has an error member and it was not skipped;
          // skipped wins over error.
          bool skipped = t.value("skipped", false), failed = t.contains("error") && !skipped;
          lines.push_back(fmt::format("{:5} {}@{}",
                                      failed    ? "FAIL"
                                      : skipped ? "SKIP"
                                                : "OK",
                                      str(t, "tool_id"), str(t, "version")));
        }
        for (const Json& d : r->value("dotfiles", Json::array())) {
          lines.push_back(
              fmt::format("{:5} dotfile {}", d.value("success", false) ? "OK" : "FAIL", str(d, "dotfile_id")));
        }
        // With neither tools nor dotfiles in the answer, the raw answer is shown as one line of
        // JSON instead of an empty box.
        if (lines.empty()) lines = {util::json::marshal(*r)};
        setStatus("Applied " + key);
        showText("Profile " + key, std::move(lines));
        loadCatalog();
        loadInstalled();
      });
    });
  }
  if (tab_ == kSettings) {
    const Json* s = recordOf(kSettings, key);
    if (s == nullptr) return;
    // The type picks the action: bool toggles at once, string and path open the line editor preset
    // with the current value, any other type does nothing.
    std::string type = str(*s, "type");
    if (type == "bool") {
      act("Toggling " + key, "engine.settings.toggle", {{"id", key}});
      return loadAll();
    }
    if (type == "string" || type == "path") {
      overlay_ = {Overlay::Edit, "Edit " + key + " (Enter saves, Esc cancels)", {}, nullptr, key, str(*s, "value")};
    }
    return;
  }
  // Reached on Tools, Installed and Health; Health has no records, so only the first two open
  // details.
  const Json* rec = recordOf(TabID(tab_), key);
  if (rec == nullptr) return;
  std::vector<std::string> lines;
  if (tab_ == kTools) {
    lines.push_back(str(*rec, "name") + " - " + str(*rec, "description"));
    for (const Json& v : rec->value("versions", Json::array())) {
      lines.push_back(fmt::format("  {}{}  methods: {}", str(v, "version"),
                                  v.value("is_latest", false) ? " (latest)" : "", methodsOf(v)));
    }
  } else {
    // Installed records are shown as indented JSON, so every member the service sent appears, one
    // overlay line per JSON line.
    std::string text = util::json::marshalIndent(*rec);
    // start moves past each newline found; the last piece runs to the end of the text when no
    // newline follows it.
    for (size_t start = 0, nl; start < text.size(); start = nl + 1) {
      nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(start, nl - start));
    }
  }
  showText(key, std::move(lines));
}

void App::onSettingReset() {
  const Row* row = list().selected();
  if (tab_ != kSettings || row == nullptr) return;
  act("Resetting " + row->key, "engine.settings.reset", {{"id", row->key}});
  loadAll();
}

void App::onAction(Action a) {
  switch (a) {
    case Action::NextTab:
      tab_ = (tab_ + 1) % 5;
      break;
    case Action::PrevTab:
      // Adding 4 modulo 5 steps back one tab without going negative: from tab 0 it gives 4.
      tab_ = (tab_ + 4) % 5;
      break;
    case Action::Tab1:
    case Action::Tab2:
    case Action::Tab3:
    case Action::Tab4:
    case Action::Tab5:
      // Tab1 to Tab5 are consecutive in Action, so Tab3 gives index 2.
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
      // keyHelp's list ends with a null pointer, which stops the copy.
      for (const char* const* l = keyHelp(); *l != nullptr; ++l) lines.emplace_back(*l);
      showText("Keys", std::move(lines));
      break;
    }
    default:
      break;
  }
}

void App::handleOverlayKey(int k) {
  Overlay& o = overlay_;
  if (o.kind == Overlay::Confirm) {
    if (k == 'y' || k == 'Y') {
      // onYes is moved out before the overlay is cleared, since clearing would destroy it;
      // clearing before the call lets yes open a new overlay that stays. Other keys leave the
      // question open.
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
      // Copied out first because clearing the overlay empties them.
      std::string id = o.settingID, value = o.text;
      o = {};
      act("Setting " + id, "engine.settings.set", {{"id", id}, {"value", value}});
      loadAll();
    } else if (k == keys::kBackspace || k == keys::kBackspaceAscii || k == 8) {
      while (!o.text.empty() && (o.text.back() & 0xC0) == 0x80) o.text.pop_back();
      // Backspace removes one whole UTF-8 character: continuation bytes (10xxxxxx) go first, then
      // the lead byte, so "é" (C3 A9) loses both bytes.
      if (!o.text.empty()) o.text.pop_back();
    } else if (k >= 32 && k < 256 && k != 127) {
      // Bytes arrive one per getch, so a multibyte character is appended byte by byte; curses key
      // codes above 255 and 127 are ignored.
      o.text += char(k);
    }
  } else if (k == keys::kEscape || k == 'q' || k == keys::kEnter) {
    // Text boxes close on Esc, q or Enter; other keys are ignored.
    o = {};
  }
}

bool App::handleKey(int k) {
  // Ctrl-C quits even with an overlay open; raw mode delivers it as a key.
  if (k == keys::kCtrlC) return false;
  // A resize needs only the next draw, which reads the new COLS and LINES.
  if (k == keys::kResize) return true;
  if (overlay_.kind != Overlay::None) {
    handleOverlayKey(k);
    return true;
  }
  // The list sees the key first; only keys it does not use become actions.
  if (list().key(k)) return true;
  Action a = actionFor(k);
  if (a == Action::Quit) return false;
  onAction(a);
  return true;
}

// Without colors the fallback attribute keeps tabs, selection and errors visible.
attr_t App::color(Pair p, attr_t fallback) { return colors_ ? COLOR_PAIR(p) : fallback; }

// Writes `text` cut to `width` columns (whole UTF-8 characters), then
// blanks the rest of the width.
void App::line(int y, int x, const std::string& text, int width, attr_t attr) {
  if (width <= 0) return;
  size_t bytes = 0;
  int cols = 0;
  // One column per UTF-8 lead byte, its continuation bytes taken along; "héllo" at width 3 takes 4
  // bytes: h, C3 A9, l. Every character counts as one column.
  while (bytes < text.size() && cols < width) {
    ++bytes;
    while (bytes < text.size() && (text[bytes] & 0xC0) == 0x80) ++bytes;
    ++cols;
  }
  attron(attr);
  mvaddnstr(y, x, text.c_str(), int(bytes));
  // Pads to the full width so text left from a longer earlier line is overwritten.
  for (int c = cols; c < width; ++c) addch(' ');
  attroff(attr);
}

void App::drawTabs() {
  move(0, 0);
  clrtoeol();
  int x = 0;
  for (int i = 0; i < 5; ++i) {
    std::string label = fmt::format(" {} {} ", i + 1, kTabNames[size_t(i)]);
    // The labels are ASCII, so byte length equals columns; one unstyled column separates tabs.
    line(0, x, label, int(label.size()), i == tab_ ? color(kPairTab, A_REVERSE) | A_BOLD : A_NORMAL);
    x += int(label.size()) + 1;
  }
  if (!jobs_.empty()) {
    static const char* const frames[] = {"|", "/", "-", "\\"};
    // The spinner sits in the last 12 columns and turns one frame per draw, roughly every 100 ms
    // given getch's timeout.
    line(0, COLS - 12, std::string(frames[spin_++ % 4]) + " working", 12, A_BOLD);
  }
}

// The column titles of each tab's list.
const std::vector<std::string>& columnTitles(int tab) {
  // Each title lines up with a row cell: Tools' untitled third column holds the installed "*",
  // Installed's fourth the update note, Health's first whatever healthRows puts there.
  static const std::array<std::vector<std::string>, 5> titles = {{
      {"ID", "LATEST", "", "CATEGORY", "DESCRIPTION"},
      {"ID", "VERSION", "INSTALLED AT", ""},
      {"ID", "NAME", "TOOLS"},
      {"GROUP", "SETTING", "VALUE"},
      {"", "CHECK", "RESULT"},
  }};
  return titles[size_t(tab)];
}

void App::drawList(int y, int height) {
  ListModel& l = list();
  const std::vector<std::string>& titles = columnTitles(tab_);
  // Sized from the data, so that a long category is not cut short.
  std::vector<int> widths = columnWidths(titles, l.rows(), COLS);
  move(y, 0);
  clrtoeol();
  // x sums the widths so titles sit over their cells; each title is clipped at the right edge.
  for (size_t c = 0, x = 0; c < titles.size() && int(x) < COLS; x += size_t(widths[c]), ++c) {
    line(y, int(x), titles[c], std::min(widths[c], COLS - int(x)), A_BOLD);
  }
  ++y;
  --height;
  // Set on every draw, without the title row, so scrolling follows the window size.
  l.setHeight(size_t(height));
  for (int r = 0; r < height; ++r) {
    size_t pos = l.top() + size_t(r);
    move(y + r, 0);
    clrtoeol();
    if (pos >= l.visible().size()) continue;
    // A copy, so the installed and update marks added next never change the stored rows.
    Row row = l.rows()[l.visible()[pos]];
    if (tab_ == kTools) row.cells[2] = installed_.contains(row.key) ? "*" : "";
    if (tab_ == kInstalled && updates_.contains(row.cells[0])) row.cells[3] = "update: " + updates_[row.cells[0]];
    bool sel = pos == l.cursor();
    int x = 0;
    for (size_t c = 0; c < row.cells.size() && c < widths.size() && x < COLS; ++c) {
      int w = std::min(widths[c], COLS - x);
      attr_t attr = sel ? color(kPairSelected, A_REVERSE) : A_NORMAL;
      line(y + r, x, row.cells[c], w - 1, attr);  // a blank column between cells
      line(y + r, x + w - 1, "", 1, attr);
      x += w;
    }
  }
  // The text tells an empty tab from one whose filter hides every row.
  if (l.visible().empty())
    line(y, 2, l.rows().empty() ? "(nothing here yet)" : "(nothing matches the filter)", COLS - 2);
}

void App::drawDetail(int y, int height) {
  for (int r = 0; r < height; ++r) {
    move(y + r, 0);
    clrtoeol();
  }
  // The pane's first row is a rule; text starts one row below, so with height 3 two lines fit.
  mvhline(y, 0, ACS_HLINE, COLS);
  const Row* row = list().selected();
  if (row == nullptr) return;
  std::vector<std::string> lines;
  if (tab_ == kTools) {
    if (const Json* t = recordOf(kTools, row->key)) {
      lines.push_back(str(*t, "name") + ": " + str(*t, "description"));
      std::string versions;
      for (const Json& v : t->value("versions", Json::array())) {
        versions += fmt::format("{}{} [{}]  ", str(v, "version"), v.value("is_latest", false) ? "*" : "", methodsOf(v));
      }
      lines.push_back("versions: " + versions);
    }
  } else {
    // Other tabs show the row's name and description, or the name alone when the description is
    // empty.
    lines.push_back(row->description.empty() ? row->name : row->name + ": " + row->description);
  }
  for (int r = 1; r < height && size_t(r - 1) < lines.size(); ++r) line(y + r, 1, lines[size_t(r - 1)], COLS - 1);
}

void App::drawLog(int y) {
  mvhline(y, 0, ACS_HLINE, COLS);
  line(y, 2, " log ", 5, A_BOLD);
  for (size_t i = 0; i < kLogLines; ++i) {
    // The newest kLogLines entries, oldest first, with blank rows while there are fewer: with 6
    // entries the rows show entries 2 to 5.
    size_t from = log_.size() > kLogLines ? log_.size() - kLogLines : 0;
    std::string text = from + i < log_.size() ? log_[from + i] : "";
    line(y + 1 + int(i), 0, text, COLS, color(kPairDim, A_DIM));
  }
}

void App::drawStatus() {
  ListModel& l = list();
  std::string text = status_;
  // With a filter typed or set, the status is prefixed by it, plus a "_" while typing: "/jq_
  // Loading...".
  if (l.filtering() || !l.filter().empty()) text = "/" + l.filter() + (l.filtering() ? "_" : "") + "   " + text;
  line(LINES - 1, 0, text, COLS, statusError_ ? color(kPairError, A_BOLD) : A_REVERSE);
}

void App::drawOverlay() {
  if (overlay_.kind == Overlay::None) return;
  // At most 90 columns wide and centered; with 20 columns the box is 16 wide at x 2.
  int w = std::min(COLS - 4, 90), x = (COLS - w) / 2;
  // A text box takes title, lines, a blank row and the footer, so 10 lines give 13 rows, capped
  // four short of the screen; confirm and edit boxes take four rows.
  int h = overlay_.kind == Overlay::Text ? std::min(LINES - 4, int(overlay_.lines.size()) + 3) : 4;
  int y = (LINES - h) / 2;
  for (int r = 0; r < h; ++r) line(y + r, x, "", w, A_REVERSE);
  line(y, x, " " + overlay_.title, w, A_REVERSE | A_BOLD);
  if (overlay_.kind == Overlay::Edit) line(y + 2, x + 1, overlay_.text + "_", w - 2, A_NORMAL);
  if (overlay_.kind == Overlay::Text) {
    for (int r = 0; r < h - 2 && size_t(r) < overlay_.lines.size(); ++r) {
      line(y + 1 + r, x + 1, overlay_.lines[size_t(r)], w - 2, A_REVERSE);
    }
    line(y + h - 1, x, " Esc closes", w, A_REVERSE | A_DIM);
  }
}

void App::draw() {
  // Below the minimum size only the notice is drawn, until a resize.
  if (COLS < kMinCols || LINES < kMinLines) {
    erase();
    mvaddnstr(0, 0, tooSmallText().c_str(), COLS);
    refresh();
    return;
  }
  // From the bottom: status on the last row, the log rows above it, the log's rule above those,
  // then a three-row detail pane; with 24 lines logY is 18 and the list, title included, spans
  // rows 1 to 14.
  int logY = LINES - 2 - int(kLogLines);
  int detailH = 3, listY = 1, listH = logY - detailH - listY;
  drawTabs();
  drawList(listY, listH);
  drawDetail(listY + listH, detailH);
  drawLog(logY);
  drawStatus();
  drawOverlay();
  refresh();
}

int App::run(std::string& why) {
  // Only queues the requests; pollJobs in the loop handles the answers.
  loadAll();
  for (;;) {
    for (std::string& l : rpc_.takeLogs()) {
      log_.emplace_back(logLineText(l));
      // Drops the oldest lines past 200.
      if (log_.size() > 200) log_.pop_front();
    }
    pollJobs();
    std::optional<Error> gone = rpc_.gone();
    // A lost service or an unreadable answer ends the run: the reason shows as an error for 1.5 s,
    // then goes back in why with exit code 1.
    if (gone || unreadable_) {
      why = gone ? gone->message() : *unreadable_;
      setStatus(why, true);
      draw();
      napms(1500);
      return 1;
    }
    draw();
    // getch waits at most 100 ms, set by Screen, so answers keep being polled while no key is
    // pressed; ERR means the wait ran out.
    int k = getch();
    if (k != ERR && !handleKey(k)) return 0;
  }
}

// The terminal set up for the UI, and given back whatever way the UI leaves.
class Screen {
 public:
  Screen() {
    initscr();
    raw();  // Ctrl-C arrives as a key
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    timeout(100);
    // A short escape delay lets a lone Esc close overlays quickly instead of waiting for the rest
    // of an escape sequence.
    set_escdelay(25);
  }
  // Shows the cursor again and leaves curses mode, giving the shell back a normal terminal.
  ~Screen() {
    curs_set(1);
    endwin();
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool startColors() {
    const char* noColor = std::getenv("NO_COLOR");
    // A non-empty NO_COLOR or a terminal without colors keeps the attribute fallbacks.
    if ((noColor != nullptr && *noColor != '\0') || !has_colors()) return false;
    start_color();
    // Lets -1 stand for the terminal's own background, used by the dim pair.
    use_default_colors();
    init_pair(kPairTab, COLOR_BLACK, COLOR_CYAN);
    init_pair(kPairSelected, COLOR_BLACK, COLOR_GREEN);
    init_pair(kPairError, COLOR_WHITE, COLOR_RED);
    init_pair(kPairDim, COLOR_BLUE, -1);
    return true;
  }
};

}  // namespace

int runUI(RpcClient& rpc, std::string& why) {
  // Declared before the App, so curses is set up for every draw and ended only after the App is
  // gone.
  Screen screen;
  App app(rpc);
  app.setColors(screen.startColors());
  return app.run(why);
}

}  // namespace jev::tui
