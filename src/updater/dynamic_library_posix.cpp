/*
 * Loads a shared library and looks up its symbols through the dlopen family.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "updater/dynamic_library.h"

namespace fzw {

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& location) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(location.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    throw std::runtime_error("cannot load " + location.string() + ": " +
                             (reason ? reason : "unknown reason"));
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace fzw
