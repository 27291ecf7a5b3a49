#include <windows.h>

#include "platform/start_failure.h"

namespace fzw::platform {

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        length);
  }
  return text;
}

}  // namespace

void showStartFailureOnSystem(const std::string& title, const std::string& reason) {
  // Before any window exists: the box is the player's only sign that the start failed.
  MessageBoxW(nullptr, wide(reason).c_str(), wide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace fzw::platform
