// The state file's text, read and written without building a JSON tree:
// every change reads and rewrites the whole file, so this is the store's hot
// path. Both are driven by InstalledTool's table.
#include "metadata/store.h"
#include "util/fields_scan.h"
#include "util/fields_text.h"
#include "util/json_text.h"

namespace jev::metadata {

namespace {

// The document's one key, that holds the records.
constexpr std::string_view kInstalled = util::records::keysOf(util::records::tableOf<State>())[0];
static_assert(util::records::tableOf<State>().size == 1);

}  // namespace

std::string encodeState(const std::vector<InstalledTool>& records) {
  std::string out;
  out.reserve(64 + records.size() * 320);
  // State's one member, written here from the caller's list rather than a
  // copy of it in a State.
  out += "{\n  ";
  util::json::appendQuoted(out, kInstalled);
  out += ": ";
  util::records::appendValue(out, records, 2);
  out += "\n}\n";
  return out;
}

Result<std::vector<InstalledTool>> decodeState(std::string_view text) {
  return util::records::scanList<InstalledTool>(text, kInstalled);
}

}  // namespace jev::metadata
