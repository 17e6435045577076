// Shared libraries loaded on first use. Heavy libraries (libarchive and
// the ICU it drags in, libcrypto, libcurl, librnp) stay off the start-up
// path of the commands that never need them: each is opened the first time
// one of its functions is wanted, and a table of the functions used is
// filled in one call.
#pragma once

#include <initializer_list>
#include <string>

#include "util/error.h"

namespace jev::util {

// One entry of a function table: the function's name in the library and the
// pointer it fills, whose type the caller declares (usually as
// `decltype(&function)` from the library's header).
class Symbol {
 public:
  template <typename F>
  Symbol(const char* name, F*& slot) : name_(name), slot_(&slot), assign_(&assignTo<F>) {}

  const char* name() const { return name_; }
  void assign(void* address) const { assign_(slot_, address); }

 private:
  template <typename F>
  static void assignTo(void* slot, void* address) {
    *static_cast<F**>(slot) = reinterpret_cast<F*>(address);
  }

  const char* name_;
  void* slot_;
  void (*assign_)(void*, void*);
};

class DynamicLibrary {
 public:
  // The library `soname` (for example "libarchive.so.13"), loaded once per
  // process and kept; "cannot load <soname>: <reason>" when it is missing.
  static Result<DynamicLibrary*> open(const std::string& soname);

  // Fills every entry of `table`; "<soname> lacks <name>" names the first
  // function the library does not have.
  Status load(std::initializer_list<Symbol> table) const;

 private:
  DynamicLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* handle_;
  std::string soname_;
};

// Opens `soname` (once per process) and fills `table` from it.
Status loadFunctions(const std::string& soname, std::initializer_list<Symbol> table);

// The function table `Api`, filled by `fill` (a call of loadFunctions) the
// first time it is asked for and kept for the process, failure included.
template <typename Api, typename Fill>
Result<const Api*> loadOnce(Fill fill) {
  static const Result<Api> api = [&]() -> Result<Api> {
    Api a{};
    if (Status st = fill(a); !st) return fail(st.error());
    return a;
  }();
  if (!api) return fail(api.error());
  return &*api;
}

}  // namespace jev::util
