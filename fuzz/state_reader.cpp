// The state file may be hand-edited or cut short: any bytes give records or
// an error, and records read back from what they encode to are unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/store.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace jev::metadata;
  auto records = decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!records) return 0;
  // Invalid UTF-8 is replaced on the way out, so only clean records must
  // survive the round trip exactly.
  for (const InstalledTool& r : *records) {
    for (const std::string* s :
         {&r.ToolID, &r.ToolName, &r.Version, &r.Platform, &r.InstallDir, &r.InstalledAt, &r.SHA256, &r.Method}) {
      if (!jev::util::isValidUTF8(*s)) return 0;
    }
    for (const std::string& s : r.Symlinks) {
      if (!jev::util::isValidUTF8(s)) return 0;
    }
  }
  auto again = decodeState(encodeState(*records));
  if (!again || *again != *records) std::abort();
  return 0;
}
