/*
 * Opens shared libraries with dlopen, once per process for each soname, and fills tables of
 * function pointers from them. A static map guarded by a mutex keeps each library object under its
 * soname, so later opens of the same name get the same object. `load` then looks up each symbol
 * with dlsym and writes its address through the Symbol's typed slot, stopping at the first name
 * the library lacks. `loadFunctions` chains the two steps.
 */
#include "util/dynlib.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace jev::util {

Result<DynamicLibrary*> DynamicLibrary::open(const std::string& soname) {
  static std::mutex mu;
  // Entries are never erased, so returned pointers and their handles stay valid for the rest of
  // the process.
  static std::map<std::string, std::unique_ptr<DynamicLibrary>> loaded;
  std::lock_guard guard(mu);
  if (auto it = loaded.find(soname); it != loaded.end()) return it->second.get();
  // RTLD_NOW resolves the library's symbols at open, so a broken library fails here rather than at
  // a later call.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(Error("cannot load " + soname + ": " + (why != nullptr ? why : "unknown reason")));
  }
  auto lib = std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, soname));
  DynamicLibrary* raw = lib.get();
  loaded.emplace(soname, std::move(lib));
  return raw;
}

Status DynamicLibrary::load(std::initializer_list<Symbol> table) const {
  for (const Symbol& s : table) {
    void* address = ::dlsym(handle_, s.name());
    // Entries before the missing one have already been assigned when this returns.
    if (address == nullptr) return fail(Error(soname_ + " lacks " + s.name()));
    s.assign(address);
  }
  return {};
}

Status loadFunctions(const std::string& soname, std::initializer_list<Symbol> table) {
  auto lib = DynamicLibrary::open(soname);
  if (!lib) return fail(lib.error());
  return (*lib)->load(table);
}

}  // namespace jev::util
