/*
 * Gives the adapter records their JSON forms, each built from that record's field table in
 * records.h.
 */
#include "records/records.h"

#include "util/fields_json.h"

namespace jev::adapter {

using util::json::Json;

Json toJson(const DotfileSpec& spec) { return util::records::toJson(spec); }
Json toJson(const ApplyResult& result) { return util::records::toJson(result); }
Json toJson(const InstallResult& result) { return util::records::toJson(result); }

}  // namespace jev::adapter
