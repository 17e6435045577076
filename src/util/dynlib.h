// Shared libraries loaded on first use. Heavy libraries (libarchive and
// the ICU it drags in, libcrypto, libcurl) stay off the start-up path of the
// commands that never need them: each is opened the first time one of its
// functions is wanted, and the functions are looked up by name.
#pragma once

#include <string>

#include "util/error.h"

namespace jev::util {

class DynamicLibrary {
 public:
  // The library `soname` (for example "libarchive.so.13"), loaded once per
  // process and kept; "cannot load <soname>: <reason>" when it is missing.
  static Result<DynamicLibrary*> open(const std::string& soname);

  // Points `fn` at the function `name`; false when the library lacks it.
  template <typename F>
  bool get(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(symbol(name));
    return fn != nullptr;
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* symbol(const char* name) const;
  void* handle_;
};

}  // namespace jev::util
