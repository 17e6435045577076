// The engine records' JSON forms: the drivers instantiated once, here.
#include "engine/records.h"

#include <algorithm>

#include "util/fields_json.h"

namespace jev::engine {

using util::json::Json;

// Each toJson hands its record to util::records::toJson, which builds the JSON object from that
// record's fieldsOf table in engine/records.h, so the keys and omitEmpty choices are set only in
// those tables.
Json toJson(const InstallResult& r) { return util::records::toJson(r); }
Json toJson(const UpdateStatus& s) { return util::records::toJson(s); }
Json toJson(const ToolUpdate& u) { return util::records::toJson(u); }

// Keeps only statuses with UpdateRequired and skips an id already kept, found by a linear search
// of the result, so ids stay in order of first appearance: a (required), b (not), a (required), c
// (required) gives a, c.
std::vector<std::string> toolsToUpdate(const std::vector<UpdateStatus>& statuses) {
  std::vector<std::string> ids;
  for (const UpdateStatus& s : statuses) {
    if (s.UpdateRequired && std::find(ids.begin(), ids.end(), s.ToolID) == ids.end()) ids.push_back(s.ToolID);
  }
  return ids;
}
Json toJson(const ScannedDotfileConfig& c) { return util::records::toJson(c); }
Json toJson(const DotfileScanResult& r) { return util::records::toJson(r); }
Json toJson(const ToolInstallStatus& s) { return util::records::toJson(s); }
Json toJson(const DotfileInstallStatus& s) { return util::records::toJson(s); }
Json toJson(const ProfileResult& r) { return util::records::toJson(r); }
Json toJson(const RestoreResult& r) { return util::records::toJson(r); }
Json toJson(const DoctorCheck& c) { return util::records::toJson(c); }
Json toJson(const DoctorReport& r) { return util::records::toJson(r); }
Json toJson(const BubbleSession& s) { return util::records::toJson(s); }

}  // namespace jev::engine
