// A small console program built with the launcher's manifest: it prints the DPI settings the
// system's activation context read from that manifest, as "dpiAwareness=<value>" and
// "dpiAware=<value>" (empty when not declared), and ends with 0. (Wine gives every process
// per-monitor awareness whatever its manifest says, and knows no v2, so the awareness it
// grants shows nothing; the settings it read are what the manifest declares.)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string setting(const wchar_t* space, const wchar_t* name) {
  wchar_t value[256] = {0};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, nullptr, space, name, value, 256, &written)) return {};
  std::string narrow;
  for (const wchar_t* c = value; *c != 0; ++c) narrow += static_cast<char>(*c);
  return narrow;
}

}  // namespace

int main() {
  std::printf(
      "dpiAwareness=%s\n",
      setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness").c_str());
  std::printf(
      "dpiAware=%s\n",
      setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware").c_str());
  return 0;
}
