// Dotfile entries: any bytes give an entry or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dotfiles/dotfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)jev::dotfiles::parseDotfile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
