#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

#include "updater/dynamic_library.h"

namespace fzw {

namespace {

std::string describeError(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string description = length && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
    description.pop_back();
  }
  return "error " + std::to_string(error) + (description.empty() ? "" : " (" + description + ")");
}

}  // namespace

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& location) {
  HMODULE handle = LoadLibraryW(location.wstring().c_str());
  if (!handle) {
    throw std::runtime_error("cannot load " + location.u8string() + ": " +
                             describeError(GetLastError()));
  }
  return DynamicLibrary(reinterpret_cast<void*>(handle));
}

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace fzw
