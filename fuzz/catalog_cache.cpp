// A cache file is read back from the data root, where anything may have
// written it: any bytes must give records or a miss, never a crash, a read
// past the end or an allocation out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/record_codec.h"
#include "catalog/tool.h"
#include "profiles/profile.h"

namespace {

template <typename T>
void decodeAll(std::string_view in) {
  jev::catalog::codec::Reader r(in);
  std::vector<T> items;
  for (uint32_t n = r.count(); n > 0 && r.ok(); --n) jev::catalog::codec::decode(r, items.emplace_back());
  if (!r.atEnd()) return;
  // What decodes must encode to the same bytes.
  jev::catalog::codec::Writer w;
  w.u32(static_cast<uint32_t>(items.size()));
  for (const T& item : items) jev::catalog::codec::encode(w, item);
  if (w.out() != in) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  decodeAll<jev::catalog::Tool>(in);
  decodeAll<jev::profiles::Profile>(in);
  return 0;
}
