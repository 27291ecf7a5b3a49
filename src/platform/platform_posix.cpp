/*
 * Answers questions about the running process and its system through POSIX calls, with separate
 * branches where macOS and Linux differ. The functions share no state, and a failed system query
 * yields an empty or fallback value.
 */
#include "platform/platform.h"

#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fzw::platform {

std::filesystem::path executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // Without a buffer the call only stores the size it needs in `size`.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  std::error_code ec;
  auto resolved = std::filesystem::canonical(buffer.data(), ec);
  // The path may lead through symbolic links; if they cannot be resolved, the unresolved path is
  // still usable.
  return ec ? std::filesystem::path(buffer.data()) : resolved;
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
#endif
}

std::string systemIdentifier() {
  utsname info{};
  if (uname(&info) != 0) return "linux";
  std::string name = info.sysname;
  // "Darwin" becomes "darwin". The unsigned char cast matters because tolower is undefined for
  // negative values other than EOF.
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string machineArchitecture() {
  return {};
}

std::tm localCalendarTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // A variable that is set but empty gives an empty string, not nullopt.
  return std::string(value);
}

long processId() {
  return static_cast<long>(getpid());
}

void setCurrentThreadName(const std::string& name) {
#if defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  // Linux limits thread names to 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace fzw::platform
