// The service's answers read into the terminal UI's own records.
#include "tui/state.h"

#include <gtest/gtest.h>

#include <functional>

namespace jev::tui {
namespace {

// This assumes the text is valid JSON, which every case's answer is.
Json parse(std::string_view text) { return *util::json::parse(text); }

// Each answer as the service sends it, one with a member missing (it keeps
// its default) and one with a member of the wrong kind (the answer fails,
// naming the member).
TEST(StateTest, AnswersAreReadIntoRecords) {
  // Each case pairs an answer's text with a decode lambda that returns a '|'-joined summary of the
  // fields read, or the error message. Errors name the request and the JSON path, e.g.
  // engine.catalog[1].tags[1] for the second tool's second tag.
  struct Case {
    std::string name;
    std::string answer;
    std::function<std::string(const Json&)> decode;  // what was read, or the error
    // The expected summary or error message.
    std::string read;
  } cases[] = {
      {"catalog", R"([{"id":"jq","name":"jq","description":"JSON","category":"data","tags":["json"],
          "versions":[{"version":"1.6","is_latest":false,"install_methods":[{"type":"apt","package":"jq"}]},
                      {"version":"1.7","major_version":1,"is_latest":true,
                       "install_methods":[{"type":"http","url":"u"},{"type":"apt"}]}]}])",
       [](const Json& a) {
         // latest() picks 1.7 because it is marked is_latest. methodTypes joins install method
         // types with commas in their order, giving "http,apt" for 1.7 and "apt" for 1.6.
         auto tools = decodeCatalog(a);
         if (!tools) return tools.error().message();
         const ToolInfo& t = tools->at(0);
         return t.ID + "|" + t.Name + "|" + t.Description + "|" + t.Category + "|" + t.Tags.at(0) + "|" +
                t.latest()->Version + "|" + t.latest()->methodTypes() + "|" + t.Versions[0].methodTypes();
       },
       "jq|jq|JSON|data|json|1.7|http,apt|apt"},
      {"catalog, no latest and no category", R"([{"id":"x","versions":[{"version":"2"},{"version":"3"}]}])",
       [](const Json& a) {
         auto tools = decodeCatalog(a);
         if (!tools) return tools.error().message();
         // With no version marked latest, latest() still yields one, here "2"; the missing
         // category reads as empty.
         return tools->at(0).ID + "|" + tools->at(0).Category + "|" + tools->at(0).latest()->Version;
       },
       "x||2"},
      {"catalog, a tag of the wrong kind", R"([{"id":"a"},{"id":"b","tags":["ok",7]}])",
       [](const Json& a) { return decodeCatalog(a).error().message(); },
       "json: engine.catalog[1].tags[1]: expected a string, found a number"},
      {"catalog that is no list", R"({"id":"a"})", [](const Json& a) { return decodeCatalog(a).error().message(); },
       "json: engine.catalog: expected an array, found an object"},
      {"installed", R"([{"tool_id":"jq","tool_name":"jq","version":"1.7","platform":"linux-amd64",
          "installed_at":"2024-05-01T10:00:00.123Z","verified":true}])",
       [](const Json& a) {
         // Shown holds the record as indented JSON lines: "{" first, then one member per line in
         // the answer's order, then "}". Six members give 8 lines, with platform, the fourth
         // member, at index 4.
         auto recs = decodeInstalled(a);
         if (!recs) return recs.error().message();
         const InstalledInfo& r = recs->at(0);
         // InstalledAt keeps the text as sent, fractional seconds included.
         return r.ToolID + "|" + r.ToolName + "|" + r.Version + "|" + r.InstalledAt + "|" + r.Shown.at(0) + "|" +
                r.Shown.at(4) + "|" + std::to_string(r.Shown.size());
       },
       "jq|jq|1.7|2024-05-01T10:00:00.123Z|{|  \"platform\": \"linux-amd64\",|8"},
      {"installed, a version of the wrong kind", R"([{"tool_id":"jq","version":1.7}])",
       [](const Json& a) { return decodeInstalled(a).error().message(); },
       "json: engine.installed[0].version: expected a string, found a number"},
      {"profiles",
       R"([{"id":"cs1","name":"CS 1","tools":["git","jq"],"tool_refs":[{"id":"python","major_version":3}]}])",
       [](const Json& a) {
         auto ps = decodeProfiles(a);
         if (!ps) return ps.error().message();
         // toolList joins the plain tool ids and then the tool_refs ids with ", "; the ref's
         // major_version does not appear.
         return ps->at(0).ID + "|" + ps->at(0).Name + "|" + ps->at(0).toolList();
       },
       "cs1|CS 1|git, jq, python"},
      {"profiles, refs of the wrong kind", R"([{"id":"cs1","tool_refs":"python"}])",
       [](const Json& a) { return decodeProfiles(a).error().message(); },
       "json: engine.profiles[0].tool_refs: expected an array, found a string"},
      {"settings", R"([{"name":"Network","settings":[{"id":"timeout","name":"Download Timeout","type":"string",
          "value":"300","default":"300"}]}])",
       [](const Json& a) {
         auto gs = decodeSettings(a);
         if (!gs) return gs.error().message();
         const SettingInfo& s = gs->at(0).Settings.at(0);
         // The value stays a string even when it looks like a number; a number value is rejected,
         // as the next case shows.
         return gs->at(0).Name + "|" + s.ID + "|" + s.Name + "|" + s.Type + "|" + s.Value;
       },
       "Network|timeout|Download Timeout|string|300"},
      {"settings, a value of the wrong kind", R"([{"name":"N","settings":[{"id":"t","value":300}]}])",
       [](const Json& a) { return decodeSettings(a).error().message(); },
       "json: engine.settings.groups[0].settings[0].value: expected a string, found a number"},
      {"updates, null as none", "null", [](const Json& a) { return std::to_string(decodeUpdates(a).value().size()); },
       "0"},
      {"updates", R"([{"tool_id":"jq","installed_ver":"1.6","available_ver":"1.7","update_required":true},
          {"tool_id":"fd","installed_ver":"9","update_required":false,"not_in_catalog":true}])",
       [](const Json& a) {
         // A null answer decodes as an empty list, and a missing available_ver reads as empty.
         auto us = decodeUpdates(a);
         if (!us) return us.error().message();
         return us->at(0).ToolID + "|" + us->at(0).AvailableVer + "|" + (us->at(0).UpdateRequired ? "y" : "n") + "|" +
                us->at(1).ToolID + "|" + us->at(1).AvailableVer + "|" + (us->at(1).UpdateRequired ? "y" : "n");
       },
       "jq|1.7|y|fd||n"},
      {"updates, a flag of the wrong kind", R"([{"tool_id":"jq","update_required":"yes"}])",
       [](const Json& a) { return decodeUpdates(a).error().message(); },
       "json: engine.checkUpdates[0].update_required: expected true or false, found a string"},
      {"health", R"({"platform":"linux-amd64","in_path":true,"jev_root":"/r",
          "checks":[{"name":"git","ok":true,"severity":"info","message":"git is available"}]})",
       [](const Json& a) {
         auto h = decodeHealth(a);
         if (!h) return h.error().message();
         // Checks keep their order, and OK is summarised here as ok or !!.
         return h->Platform + "|" + h->JEVRoot + "|" + h->Checks.at(0).Name + "|" + (h->Checks[0].OK ? "ok" : "!!") +
                "|" + h->Checks[0].Message;
       },
       "linux-amd64|/r|git|ok|git is available"},
      {"health, a check of the wrong kind", R"({"platform":"p","checks":[{"name":"git","ok":"yes"}]})",
       [](const Json& a) { return decodeHealth(a).error().message(); },
       "json: engine.doctor.checks[0].ok: expected true or false, found a string"},
      {"applied profile", R"({"profile_id":"cs1","tools":[{"tool_id":"git","version":"2.4","success":true},
          {"tool_id":"jq","version":"1.7","success":false,"error":{}},
          {"tool_id":"fd","version":"9","success":false,"skipped":true,"error":{}}],
          "dotfiles":[{"dotfile_id":"vim","success":false,"error":{}},{"dotfile_id":"git","success":true}]})",
       [](const Json& a) {
         // lines() gives each tool a six-wide status (OK, FAIL or SKIP) and then id@version;
         // dotfiles read "dotfile id". skipped wins over a false success, as fd shows. With no
         // tools or dotfiles, the one line is the answer's own JSON text.
         auto applied = decodeApply(a);
         if (!applied) return applied.error().message();
         std::string out;
         for (const std::string& l : applied->lines()) out += l + "|";
         return out;
       },
       "OK    git@2.4|FAIL  jq@1.7|SKIP  fd@9|FAIL  dotfile vim|OK    dotfile git|"},
      {"applied profile with nothing to say", R"({"profile_id":"empty"})",
       [](const Json& a) { return decodeApply(a).value().lines().at(0); }, R"({"profile_id":"empty"})"},
      {"applied profile, a status of the wrong kind", R"({"tools":[{"tool_id":"git","skipped":1}]})",
       [](const Json& a) { return decodeApply(a).error().message(); },
       "json: engine.applyProfile.tools[0].skipped: expected true or false, found a number"},
  };
  // Each answer text is parsed first and then decoded by its case, and a failure names the case.
  for (const Case& c : cases) EXPECT_EQ(c.decode(parse(c.answer)), c.read) << c.name;
}

}  // namespace
}  // namespace jev::tui
