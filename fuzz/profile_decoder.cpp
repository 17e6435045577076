// Profile files: any bytes give a profile or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "profiles/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)jev::profiles::parseProfile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
