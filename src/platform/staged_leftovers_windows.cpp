/*
 * Picks files by name and type from a folder listing, then judges and deletes each through one
 * exclusively opened handle. Because the age check and the deletion use that same handle, no other
 * program can write to the file in between.
 */
#include "platform/file_system.h"
#include "platform/long_path.h"
#include "platform/staged_leftovers.h"

#include <windows.h>

namespace fzw::platform {

namespace {

namespace fs = std::filesystem;

// 100-nanosecond steps, as FILETIME counts.
std::uint64_t ticksOf(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool writtenBefore(HANDLE file, std::chrono::seconds quietFor) {
  FILETIME written{};
  FILETIME now{};
  if (!GetFileTime(file, nullptr, nullptr, &written)) return false;
  GetSystemTimeAsFileTime(&now);
  // A second holds ten million ticks, so 60 seconds become 600000000.
  const std::uint64_t quietTicks = static_cast<std::uint64_t>(quietFor.count()) * 10'000'000u;
  // Adding to the older time avoids a subtraction that could wrap below zero in unsigned
  // arithmetic.
  return ticksOf(written) + quietTicks <= ticksOf(now);
}

// Opening without any sharing fails while another handle is open, so a file that someone is
// still writing, reading or running is never taken.
void removeIfUnused(const fs::path& path, std::chrono::seconds quietFor) {
  // DELETE access is needed to mark the file for deletion, and the reparse flag opens a link
  // itself, not its target.
  HANDLE file = CreateFileW(fileCallPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (writtenBefore(file, quietFor)) {
    FILE_DISPOSITION_INFO disposition{};
    // This only marks the file; it disappears when the handle is closed below.
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(file);
}

}  // namespace

void removeStagedLeftovers(const fs::path& folder, const std::string& prefix,
                           std::chrono::seconds quietFor) {
  const std::wstring widePrefix = fs::path(prefix).wstring();
  std::error_code error;
  for (const fs::path& entry : directoryEntries(folder, error)) {
    if (entry.filename().wstring().rfind(widePrefix, 0) != 0) continue;
    std::error_code ignored;
    if (isRegularFile(entry, ignored)) removeIfUnused(entry, quietFor);
  }
}

}  // namespace fzw::platform
