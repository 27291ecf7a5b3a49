/*
 * Loads a DLL and finds its exports through Win32 calls. A failed load becomes an exception whose
 * whole text is UTF-8: describeError fetches the system's wide message for the code, and utf8
 * converts it.
 */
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

std::string utf8(const wchar_t* text, int length) {
  // The first call only measures and the second fills a buffer of that size. As the length is
  // passed explicitly, no terminating zero is counted or written.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
  }
  return converted;
}

// The system's text for `error` in UTF-8, as the log is written (the ANSI form would give the
// letters of the local code page).
std::string describeError(DWORD error) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `text`, hence the cast of a pointer to the pointer. The caller must release it with LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description = length && text ? utf8(text, static_cast<int>(length)) : std::string();
  if (text) LocalFree(text);
  // System messages usually end in a line break, which would split the reason: "Access is
  // denied.\r\n" for code 5 becomes "error 5 (Access is denied.)", and without a text just "error
  // 5".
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
