// The controller against a fake service that records the order of the
// requests and answers them when the test says.
#include "tui/controller.h"

#include <gtest/gtest.h>

#include <deque>

namespace jev::tui {
namespace {

// Stands in for the service behind the Controller. Each send is recorded in arrival order together
// with a promise, and its future stays unready until the test calls answer, so the test decides
// when the controller sees each result and in what order.
class FakeService : public Requests {
 public:
  // Appends a record and returns the future of that record's own promise; the future becomes ready
  // only when answer sets that promise.
  std::future<Result<Json>> send(const std::string& method, Json params) override {
    sent.push_back({method, std::move(params), {}, false});
    return sent.back().promise.get_future();
  }
  // Answers the oldest unanswered request for `method`; whether there was one.
  bool answer(const std::string& method, Result<Json> result) {
    // Scans from the oldest record, so of two pending requests for one method the first sent is
    // answered first; answered records are skipped, since a promise cannot be set twice.
    for (Sent& s : sent) {
      if (s.method == method && !s.answered) {
        s.answered = true;
        s.promise.set_value(std::move(result));
        return true;
      }
    }
    // False means no request for this method was sent, or every one has been answered already; the
    // reload test asserts on it.
    return false;
  }
  // The methods asked for from the `from`th request on.
  std::vector<std::string> methods(size_t from = 0) const {
    std::vector<std::string> out;
    // The `from` index lets a test ignore the requests made while loading: after loadAll has sent
    // six, methods(6) lists only what the key presses caused.
    for (size_t i = from; i < sent.size(); ++i) out.push_back(sent[i].method);
    return out;
  }

  struct Sent {
    std::string method;
    Json params;
    std::promise<Result<Json>> promise;
    // Set once the promise holds a value; answer relies on it to find the next pending record.
    bool answered;
  };
  std::deque<Sent> sent;
};

// These are the three requests a tool change must reload. kAll is the six that loadAll expects, in
// order; a settings change reloads all of them.
const std::vector<std::string> kToolReload = {"engine.catalog", "engine.installed", "engine.checkUpdates"};
const std::vector<std::string> kAll = {"engine.catalog",  "engine.installed",       "engine.checkUpdates",
                                       "engine.profiles", "engine.settings.groups", "engine.doctor"};

Json parse(std::string_view text) { return *util::json::parse(text); }

// Loads every tab with one tool (installed), one profile and two settings.
void loadAll(Controller& c, FakeService& s) {
  // All six requests must be sent before any answer arrives, in the order kAll lists them.
  c.loadAll();
  ASSERT_EQ(s.methods(), kAll);
  s.answer("engine.catalog", parse(R"([{"id":"jq","name":"jq","description":"JSON",
      "versions":[{"version":"1.7","is_latest":true}]}])"));
  s.answer("engine.installed", parse(R"([{"tool_id":"jq","tool_name":"jq","version":"1.7"}])"));
  s.answer("engine.checkUpdates", Json::array());
  s.answer("engine.profiles", parse(R"([{"id":"cs1","name":"CS 1","tools":["jq"]}])"));
  s.answer("engine.settings.groups", parse(R"([{"name":"Network","settings":[
      {"id":"offline-mode","name":"Offline Mode","type":"bool","value":"false"},
      {"id":"download-mirror","name":"Download Mirror","type":"string","value":""}]}])"));
  s.answer("engine.doctor", parse(R"({"platform":"linux-amd64","checks":[]})"));
  // Answers reach the controller's state only when poll runs; the count in the status comes from
  // the catalog answer's single entry.
  c.poll();
  ASSERT_EQ(c.status(), "1 tools in the catalog");
}

void press(Controller& c, const std::string& keys) {
  // A false return means the controller did not take the key, and the streamed character names
  // which key it was.
  for (char k : keys) ASSERT_TRUE(c.handleKey(k)) << k;
}

// A change is sent alone; what it may have changed is reloaded only once
// its answer is in, whether it worked or not.
TEST(ControllerTest, AChangeIsAnsweredBeforeItsReloadIsAskedFor) {
  // Each case gives the keys that start one change, the single request they must produce and its
  // parameters, and the answer the fake sends back. It also gives the status line that answer
  // leaves and the requests that must follow it.
  struct Case {
    std::string keys, method;
    Json params;
    Result<Json> answer;
    std::string status;
    std::vector<std::string> reload;
  } cases[] = {
      {"1i",
       "engine.installTool",
       {{"tool_id", "jq"}, {"version_str", ""}},
       Json(),
       "Installing jq: done",
       kToolReload},
      {"1u",
       "engine.updateTool",
       {{"tool_id", "jq"}},
       fail(Error("no update")),
       "Updating jq failed: no update",
       kToolReload},
      {"2ry", "engine.removeTool", {{"tool_id", "jq"}, {"version", "1.7"}}, Json(), "Removing jq: done", kToolReload},
      {"3\ny",
       "engine.applyProfile",
       {{"profile_id", "cs1"}},
       parse(R"({"profile_id":"cs1"})"),
       "Applied cs1",
       kToolReload},
      {"4\n", "engine.settings.toggle", {{"id", "offline-mode"}}, Json(), "Toggling offline-mode: done", kAll},
      {"4d",
       "engine.settings.reset",
       {{"id", "offline-mode"}},
       fail(Error("boom")),
       "Resetting offline-mode failed: boom",
       kAll},
      {"4j\nx\n",
       "engine.settings.set",
       {{"id", "download-mirror"}, {"value", "x"}},
       Json(),
       "Setting download-mirror: done",
       kAll},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.keys);
    FakeService s;
    Controller c(s);
    loadAll(c, s);
    // This is the number of requests sent so far, so methods(from) counts only what the keys
    // caused.
    size_t from = s.sent.size();
    press(c, tc.keys);
    ASSERT_EQ(s.methods(from), std::vector<std::string>{tc.method});
    EXPECT_EQ(s.sent.back().params, tc.params);
    EXPECT_TRUE(c.busy());
    // A poll while the answer is still pending must not start any reload.
    c.poll();
    EXPECT_EQ(s.methods(from), std::vector<std::string>{tc.method}) << "no reload before the answer";
    ASSERT_TRUE(s.answer(tc.method, tc.answer));
    c.poll();
    std::vector<std::string> expected{tc.method};
    // The change comes first and its reload after it, in the order of kToolReload or kAll. A
    // failed answer, made with fail(...), reloads just the same.
    expected.insert(expected.end(), tc.reload.begin(), tc.reload.end());
    EXPECT_EQ(s.methods(from), expected);
    EXPECT_EQ(c.status(), tc.status);
  }
}

// Answers fill the tabs; one that cannot be read says so on the status line
// and leaves the list as it was.
TEST(ControllerTest, AnswersBecomeRowsAndAnUnreadableOneIsReported) {
  FakeService s;
  Controller c(s);
  loadAll(c, s);
  ASSERT_NE(c.list().selected(), nullptr);
  // Cells of the catalog row: id, latest version, two empty columns, then the description.
  EXPECT_EQ(c.list().selected()->cells, (std::vector<std::string>{"jq", "1.7", "", "", "JSON"}));
  EXPECT_TRUE(c.installed("jq"));
  ASSERT_NE(c.tool("jq"), nullptr);
  EXPECT_EQ(c.tool("jq")->Name, "jq");

  press(c, "\n");
  EXPECT_EQ(c.overlay().kind, Overlay::Text);
  // Nothing follows "methods:" because the catalog version named no install methods.
  EXPECT_EQ(c.overlay().lines, (std::vector<std::string>{"jq - JSON", "  1.7 (latest)  methods: "}));
  press(c, "q");
  EXPECT_EQ(c.overlay().kind, Overlay::None);

  // Installing jq triggers the tool reload. Only catalog and checkUpdates are answered here; the
  // installed request is left pending.
  press(c, "i");
  s.answer("engine.installTool", Json());
  c.poll();
  // A number where a tag string is expected makes the catalog answer unreadable, so the old row
  // stays in the list.
  s.answer("engine.catalog", parse(R"([{"id":"jq","tags":[1]}])"));
  s.answer("engine.checkUpdates",
           parse(R"([{"tool_id":"jq","installed_ver":"1.7","available_ver":"1.8","update_required":true}])"));
  c.poll();
  EXPECT_TRUE(c.statusError());
  // The error names the request and the JSON path down to the offending element.
  EXPECT_EQ(c.status(), "Catalog: json: engine.catalog[0].tags[0]: expected a string, found a number");
  EXPECT_EQ(c.list().rows().size(), 1u);
  ASSERT_NE(c.update("jq"), nullptr);
  // The update answer is read on its own, so its version is kept even though the catalog answer in
  // the same poll failed.
  EXPECT_EQ(*c.update("jq"), "1.8");
  EXPECT_FALSE(c.unreadable());
}

}  // namespace
}  // namespace jev::tui
