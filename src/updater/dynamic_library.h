#pragma once

#include <filesystem>
#include <string>

namespace fzw {

// A shared library loaded at run time for the rest of the process: it is never unloaded, since
// it may run threads of its own and call back into the launcher until the process ends.
class DynamicLibrary {
 public:
  // Loads the library at `location`. A bare file name ("WinSparkle.dll") goes through the
  // system's usual library search. Throws std::runtime_error describing why it cannot be loaded.
  static DynamicLibrary open(const std::filesystem::path& location);

  // Address of the exported symbol `name`, or nullptr when the library has none.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace fzw
