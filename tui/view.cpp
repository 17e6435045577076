/*
 * Draws the terminal UI from what a Controller holds and runs the loop that ties it to the
 * service. View takes tab, list, typed tool records, log, status, overlay and busy flag from the
 * controller and turns them into curses calls on every turn; the controller sends its requests
 * through ServiceRequests, which forwards each one to the RPC client. runUI loads everything, then
 * per turn moves service logs into the controller, polls its answers, stops if the service is gone
 * or an answer unreadable, draws, and hands any key to the controller. Terminal owns its curses
 * screen and ends it when destroyed.
 */
#include "tui/view.h"

#include <curses.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tui/display.h"
#include "util/text.h"

namespace jev::tui {

namespace {

// Log rows drawn; draw puts the log's rule this many rows plus two above the bottom.
constexpr size_t kLogLines = 4;
constexpr std::array<const char*, kTabCount> kTabNames = {"Tools", "Installed", "Profiles", "Settings", "Health"};
// Pair numbers start at 1 because curses reserves pair 0.
enum Pair { kPairTab = 1, kPairSelected, kPairError, kPairDim };

// The column titles of each tab's list.
const std::vector<std::string>& columnTitles(int tab) {
  // Each title lines up with a row cell: Tools' untitled third column holds the installed "*",
  // Installed's fourth the update note.
  static const std::array<std::vector<std::string>, kTabCount> titles = {{
      {"ID", "LATEST", "", "CATEGORY", "DESCRIPTION"},
      {"ID", "VERSION", "INSTALLED AT", ""},
      {"ID", "NAME", "TOOLS"},
      {"GROUP", "SETTING", "VALUE"},
      {"", "CHECK", "RESULT"},
  }};
  return titles[size_t(tab)];
}

// Draws what the controller holds.
class View {
 public:
  // Whether colors are on is fixed here, as the Terminal found it.
  View(Controller& c, bool colors) : c_(c), colors_(colors) {}
  void draw();

 private:
  void drawTabs();
  void drawList(int y, int height);
  void drawDetail(int y, int height);
  void drawLog(int y);
  void drawStatus();
  void drawOverlay();
  void line(int y, int x, const std::string& text, int width, attr_t attr = A_NORMAL);
  attr_t color(Pair p, attr_t fallback) const { return colors_ ? COLOR_PAIR(p) : fallback; }

  Controller& c_;
  bool colors_;
  // Picks the spinner frame, advancing once per drawTabs while the controller is busy.
  unsigned spin_ = 0;
};

// Writes `text` cut to `width` columns (whole UTF-8 characters), then
// blanks the rest of the width.
void View::line(int y, int x, const std::string& text, int width, attr_t attr) {
  if (width <= 0) return;
  size_t bytes = 0;
  int cols = 0;
  // One column per UTF-8 lead byte, continuation bytes taken along: "héllo" at width 3 takes 4
  // bytes, h, C3 A9, l.
  while (bytes < text.size() && cols < width) {
    ++bytes;
    while (bytes < text.size() && (text[bytes] & 0xC0) == 0x80) ++bytes;
    ++cols;
  }
  attron(attr);
  mvaddnstr(y, x, text.c_str(), int(bytes));
  // Pads to the full width so leftovers of a longer earlier text are overwritten.
  for (int c = cols; c < width; ++c) addch(' ');
  attroff(attr);
}

void View::drawTabs() {
  move(0, 0);
  clrtoeol();
  int x = 0;
  for (int i = 0; i < kTabCount; ++i) {
    std::string label = fmt::format(" {} {} ", i + 1, kTabNames[size_t(i)]);
    // ASCII labels, so byte length equals columns; one unstyled column separates tabs.
    line(0, x, label, int(label.size()), i == c_.tab() ? color(kPairTab, A_REVERSE) | A_BOLD : A_NORMAL);
    x += int(label.size()) + 1;
  }
  if (c_.busy()) {
    static const char* const frames[] = {"|", "/", "-", "\\"};
    line(0, COLS - 12, std::string(frames[spin_++ % 4]) + " working", 12, A_BOLD);
  }
}

void View::drawList(int y, int height) {
  ListModel& l = c_.list();
  const std::vector<std::string>& titles = columnTitles(c_.tab());
  // Sized from the data, so that a long category is not cut short.
  std::vector<int> widths = columnWidths(titles, l.rows(), COLS);
  move(y, 0);
  clrtoeol();
  for (size_t c = 0, x = 0; c < titles.size() && int(x) < COLS; x += size_t(widths[c]), ++c) {
    line(y, int(x), titles[c], std::min(widths[c], COLS - int(x)), A_BOLD);
  }
  ++y;
  --height;
  // Set on every draw without the title row, so scrolling follows the window size.
  l.setHeight(size_t(height));
  for (int r = 0; r < height; ++r) {
    size_t pos = l.top() + size_t(r);
    move(y + r, 0);
    clrtoeol();
    if (pos >= l.visible().size()) continue;
    // A copy, so the marks added next never change the controller's rows.
    Row row = l.rows()[l.visible()[pos]];
    if (c_.tab() == kTools) row.cells[2] = c_.installed(row.key) ? "*" : "";
    // nullptr when no update is known, so only Installed rows with one get the note in column 3.
    const std::string* update = c_.tab() == kInstalled ? c_.update(row.cells[0]) : nullptr;
    if (update != nullptr) row.cells[3] = "update: " + *update;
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
  // Tells an empty tab from one whose filter hides every row.
  if (l.visible().empty())
    line(y, 2, l.rows().empty() ? "(nothing here yet)" : "(nothing matches the filter)", COLS - 2);
}

void View::drawDetail(int y, int height) {
  for (int r = 0; r < height; ++r) {
    move(y + r, 0);
    clrtoeol();
  }
  mvhline(y, 0, ACS_HLINE, COLS);
  const Row* row = c_.list().selected();
  if (row == nullptr) return;
  std::vector<std::string> lines;
  if (c_.tab() == kTools) {
    if (const ToolInfo* t = c_.tool(row->key)) {
      lines.push_back(t->Name + ": " + t->Description);
      std::string versions;
      for (const VersionInfo& v : t->Versions) {
        // Latest versions get a "*" and their method types in brackets: "1.7* [http,apt]  ".
        versions += fmt::format("{}{} [{}]  ", v.Version, v.IsLatest ? "*" : "", v.methodTypes());
      }
      lines.push_back("versions: " + versions);
    }
  } else {
    lines.push_back(row->description.empty() ? row->name : row->name + ": " + row->description);
  }
  for (int r = 1; r < height && size_t(r - 1) < lines.size(); ++r) line(y + r, 1, lines[size_t(r - 1)], COLS - 1);
}

void View::drawLog(int y) {
  mvhline(y, 0, ACS_HLINE, COLS);
  line(y, 2, " log ", 5, A_BOLD);
  const auto& log = c_.log();
  for (size_t i = 0; i < kLogLines; ++i) {
    // The newest kLogLines entries, oldest first: with 6 entries the rows show entries 2 to 5.
    size_t from = log.size() > kLogLines ? log.size() - kLogLines : 0;
    std::string text = from + i < log.size() ? log[from + i] : "";
    line(y + 1 + int(i), 0, text, COLS, color(kPairDim, A_DIM));
  }
}

void View::drawStatus() {
  ListModel& l = c_.list();
  std::string text = c_.status();
  if (l.filtering() || !l.filter().empty()) text = "/" + l.filter() + (l.filtering() ? "_" : "") + "   " + text;
  line(LINES - 1, 0, text, COLS, c_.statusError() ? color(kPairError, A_BOLD) : A_REVERSE);
}

void View::drawOverlay() {
  const Overlay& o = c_.overlay();
  if (o.kind == Overlay::None) return;
  int w = std::min(COLS - 4, 90), x = (COLS - w) / 2;
  // Title, lines, a blank row and the footer: 10 lines give 13 rows, capped four short of the
  // screen; other boxes take four.
  int h = o.kind == Overlay::Text ? std::min(LINES - 4, int(o.lines.size()) + 3) : 4;
  int y = (LINES - h) / 2;
  for (int r = 0; r < h; ++r) line(y + r, x, "", w, A_REVERSE);
  line(y, x, " " + o.title, w, A_REVERSE | A_BOLD);
  if (o.kind == Overlay::Edit) line(y + 2, x + 1, o.text + "_", w - 2, A_NORMAL);
  if (o.kind == Overlay::Text) {
    for (int r = 0; r < h - 2 && size_t(r) < o.lines.size(); ++r) {
      line(y + 1 + r, x + 1, o.lines[size_t(r)], w - 2, A_REVERSE);
    }
    line(y + h - 1, x, " Esc closes", w, A_REVERSE | A_DIM);
  }
}

void View::draw() {
  if (COLS < kMinCols || LINES < kMinLines) {
    erase();
    mvaddnstr(0, 0, tooSmallText().c_str(), COLS);
    refresh();
    return;
  }
  int logY = LINES - 2 - int(kLogLines);
  // With 24 lines, logY is 18, the list spans rows 1 to 14 with its titles, the detail pane rows
  // 15 to 17.
  int detailH = 3, listY = 1, listH = logY - detailH - listY;
  drawTabs();
  drawList(listY, listH);
  drawDetail(listY + listH, detailH);
  drawLog(logY);
  drawStatus();
  drawOverlay();
  refresh();
}

bool startColors() {
  const char* noColor = std::getenv("NO_COLOR");
  // A non-empty NO_COLOR or a terminal without colors keeps the attribute fallbacks.
  if ((noColor != nullptr && *noColor != '\0') || !has_colors()) return false;
  start_color();
  use_default_colors();
  init_pair(kPairTab, COLOR_BLACK, COLOR_CYAN);
  init_pair(kPairSelected, COLOR_BLACK, COLOR_GREEN);
  init_pair(kPairError, COLOR_WHITE, COLOR_RED);
  init_pair(kPairDim, COLOR_BLUE, -1);
  return true;
}

// The controller's requests, sent to the service.
class ServiceRequests : public Requests {
 public:
  explicit ServiceRequests(RpcClient& rpc) : rpc_(rpc) {}
  // Returns the client's future unchanged; the controller polls it.
  std::future<Result<Json>> send(const std::string& method, Json params) override {
    return rpc_.send(method, std::move(params));
  }

 private:
  RpcClient& rpc_;
};

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::open() {
  // Not initscr: it prints curses' own message and exits when TERM is unknown.
  ::screen* s = newterm(nullptr, stdout, stdin);
  // newterm returns null for an unknown TERM; the message quotes the value, empty when TERM is
  // unset.
  if (s == nullptr) {
    const char* term = std::getenv("TERM");
    return fail(Error(fmt::format("unknown terminal type {}; set TERM, e.g. TERM=xterm-256color",
                                  util::goQuote(term != nullptr ? term : ""))));
  }
  // From here the Terminal owns the screen, and its destructor ends curses and frees it.
  std::unique_ptr<Terminal> t(new Terminal(s));
  raw();  // Ctrl-C arrives as a key
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  timeout(100);
  // A short escape delay lets a lone Esc act at once instead of waiting for an escape sequence.
  set_escdelay(25);
  t->colors_ = startColors();
  return t;
}

Terminal::~Terminal() {
  // endwin restores the terminal before delscreen frees the screen it used.
  curs_set(1);
  endwin();
  delscreen(screen_);
}

void restoreTerminal() {
  // isendwin is true once endwin has run, so this does nothing after the Terminal's destructor.
  if (isendwin() == FALSE) endwin();  // no screen: an error, nothing written
}

int runUI(Terminal& terminal, RpcClient& rpc, std::string& why) {
  ServiceRequests requests(rpc);
  Controller controller(requests);
  View view(controller, terminal.colors());
  // Only queues the requests; poll in the loop handles the answers.
  controller.loadAll();
  for (;;) {
    for (const std::string& l : rpc.takeLogs()) controller.addLog(l);
    controller.poll();
    std::optional<Error> gone = rpc.gone();
    // A lost service or an unreadable answer ends the run: the reason shows as an error for 1.5 s,
    // then returns in why with code 1.
    if (gone || controller.unreadable()) {
      why = gone ? gone->message() : *controller.unreadable();
      controller.setStatus(why, true);
      view.draw();
      napms(1500);
      return 1;
    }
    view.draw();
    // Waits at most 100 ms, as Terminal::open set, so answers keep being polled; ERR means no key
    // came.
    int k = getch();
    if (k != ERR && !controller.handleKey(k)) return 0;
  }
}

}  // namespace jev::tui
