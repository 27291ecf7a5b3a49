/*
 * Builds the user-facing texts that carry values. Most functions here turn their arguments into
 * strings and pass them, in placeholder order, to fill() with a pattern from the header;
 * GUI_UpdateCheckFailed joins its pieces directly. byteSizeText supplies the size that
 * notEnoughSpace inserts.
 */
#include "core/texts.h"

#include <ctime>

#include "core/settings.h"

namespace fzw::texts {

std::string GUI_UpdateCheckFailed() {
  return "Uh oh! The update check failed. Check " + settings().StatusPageUrl +
         " for more information.";
}

std::string fill(const std::string& pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' is copied as it stands once the values have run out or when it ends the pattern.
    // Inserted values are not scanned again, so a '%' inside an account name or release notes
    // stays literal.
    if (pattern[i] == '%' && next != values.end() && i + 1 < pattern.size()) {
      char kind = pattern[i + 1];
      if (kind == 's' || kind == 'd') {
        out += *next++;
        ++i;
        continue;
      }
      if (kind == '(') {
        // Skips past the name to the closing ")s" without comparing it with anything, as values go
        // by position. With 404, "(%(response)s)" becomes "(404)". Without a closing ")s" the '%'
        // is ordinary text and no value is used up.
        auto close = pattern.find(")s", i + 2);
        if (close != std::string::npos) {
          out += *next++;
          i = close + 1;
          continue;
        }
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string nonOkResponse(long status) {
  return fill(ERR_Non200Resp, {std::to_string(status)});
}

std::string queueStatus(long long seconds) {
  return fill(GUI_Queue, {std::to_string(seconds)});
}

std::string crashedQuestion(long long exitCode) {
  return fill(GUI_CrashedQuestion, {std::to_string(exitCode)});
}

std::string loginAgain(const std::string& account) {
  return fill(GUI_LoginAgain, {account});
}

std::string forgetSavedLogin(const std::string& account) {
  return fill(GUI_FORGET_SAVED_LOGIN, {account});
}

std::string versionLabel(const std::string& version) {
  return fill(GUI_VersionLabel, {version});
}

std::string launcherUpdateAvailable(const std::string& version, const std::string& notes) {
  return fill(LauncherUpdateAvailabile, {version, notes});
}

std::string filesNotUpdated(std::size_t count) {
  // The number and its noun go in as one value, so the singular needs no second pattern: 1 gives
  // "1 game file", 0 gives "0 game files".
  const std::string files = std::to_string(count) + (count == 1 ? " game file" : " game files");
  return fill(GUI_FilesNotUpdated, {files, settings().StatusPageUrl});
}

std::string notEnoughSpace(std::uint64_t missingBytes, const std::string& folder) {
  return fill(GUI_NotEnoughSpace, {byteSizeText(missingBytes), folder});
}

std::string mirrorsBusy(std::chrono::system_clock::time_point nextTry) {
  const std::time_t when = std::chrono::system_clock::to_time_t(nextTry);
  std::tm local{};
#ifdef _WIN32
  // The C runtime of Windows keeps localtime's result per thread.
  if (const std::tm* converted = std::localtime(&when)) local = *converted;
#else
  localtime_r(&when, &local);
#endif
  char clock[16] = {0};
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return fill(GUI_MirrorsBusy, {clock});
}

std::string gameFolderUnusable(const std::string& reason) {
  return fill(GUI_GameFolderUnusable, {reason});
}

std::string byteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  // Stops at the last unit, so larger counts stay in TiB with a longer number.
  while (unit + 1 < sizeof units / sizeof *units && bytes / scale >= 1024) {
    ++unit;
    scale *= 1024;
  }
  // Tenths of the unit, rounded up, in whole numbers: no floating point, no locale.
  const std::uint64_t tenths = bytes / scale * 10 + ((bytes % scale) * 10 + scale - 1) / scale;
  // For 1025 bytes the whole part gives 10 tenths and the one byte left over rounds up to 1, so 11
  // prints as "1.1 KiB".
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

}  // namespace fzw::texts
