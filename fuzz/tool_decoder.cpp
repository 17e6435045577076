// Tool files are the catalog's outside input: any bytes must give a tool or
// an error, never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tool = jev::catalog::parseTool(std::string_view(reinterpret_cast<const char*>(data), size));
  if (tool) {
    (void)jev::catalog::validateTool(*tool);
    for (const auto& v : tool->Versions) (void)v.MethodsForPlatform("linux-amd64", true);
  }
  return 0;
}
