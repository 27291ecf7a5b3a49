/*
 * Starts self-update in two steps that share one stored library result: the first loads the
 * library, the second builds the updater on it and asks for a check. A library without functions
 * or an exception while building the updater ends in a logged warning and a null updater, so the
 * launcher carries on.
 */
#include "updater/self_update.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/log.h"
#include "core/settings.h"

namespace fzw {

namespace {

// Empty only until a load has been tried; a failed load is stored too, with its reason, so
// startSelfUpdate does not repeat it.
std::optional<UpdateLibrary>& libraryLoadedAtStart() {
  static std::optional<UpdateLibrary> library;
  return library;
}

void warnNoSelfUpdate(const std::string& reason) {
  getLogger().warning("Running without self-update: " + reason);
}

}  // namespace

std::unique_ptr<Updater> createUpdater(LauncherToGuiQueue& launcherToGui,
                                       const UpdateLibrary& library) {
  if (!library.functions) {
    warnNoSelfUpdate(library.problem);
    return nullptr;
  }
  try {
    return std::make_unique<Updater>(launcherToGui, *library.functions);
  } catch (const std::exception& failure) {
    warnNoSelfUpdate(failure.what());
    return nullptr;
  }
}

void loadUpdateLibraryAtStart() {
  // At program start nothing has changed the working directory yet.
  std::error_code ec;
  // With `ec` passed, a failure gives an empty path instead of an exception.
  const auto workingDirectory = std::filesystem::current_path(ec);
  libraryLoadedAtStart() = loadUpdateLibrary(updateLibraryLocation(settings(), workingDirectory));
}

void startSelfUpdate(LauncherToGuiQueue& launcherToGui) {
  if (!libraryLoadedAtStart()) loadUpdateLibraryAtStart();
  // Never destroyed: the library may call the updater's callbacks until the process ends.
  static Updater* const updater = createUpdater(launcherToGui, *libraryLoadedAtStart()).release();
  // The updater is created on the first call only, and a null one stays null; later calls just ask
  // an existing updater to check again.
  if (updater) updater->checkForUpdates();
}

}  // namespace fzw
