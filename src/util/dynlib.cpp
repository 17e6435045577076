#include "util/dynlib.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace jev::util {

Result<DynamicLibrary*> DynamicLibrary::open(const std::string& soname) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<DynamicLibrary>> loaded;
  std::lock_guard guard(mu);
  if (auto it = loaded.find(soname); it != loaded.end()) return it->second.get();
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(Error("cannot load " + soname + ": " + (why != nullptr ? why : "unknown reason")));
  }
  auto lib = std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
  DynamicLibrary* raw = lib.get();
  loaded.emplace(soname, std::move(lib));
  return raw;
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace jev::util
