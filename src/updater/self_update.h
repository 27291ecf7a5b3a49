#pragma once

#include <memory>

#include "core/launcher_queues.h"
#include "updater/update_library.h"
#include "updater/updater.h"

namespace fzw {

// Creates the updater on `library`. When the library or its public key cannot be used, logs a
// warning and answers nullptr: the launcher then runs without self-update.
std::unique_ptr<Updater> createUpdater(LauncherToGuiQueue& launcherToGui,
                                       const UpdateLibrary& library);

// Program start, as the settings are ready (Windows): loads the update library and keeps it, or
// the reason it could not be loaded, for `startSelfUpdate`.
void loadUpdateLibraryAtStart();

// After the window exists (Windows): creates the process's one updater, kept until the process
// ends, and asks it for a silent check. Reports a missing library or key as a warning, which
// goes to the log file opened in the meantime.
void startSelfUpdate(LauncherToGuiQueue& launcherToGui);

}  // namespace fzw
