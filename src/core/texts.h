#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// The user-facing texts, cited by key everywhere else. Keys keep their historic spelling
// (LauncherUpdateAvailabile among them): translations and other tools look them up by name.
namespace fzw::texts {

inline constexpr const char* ERR_JSONParseError = "Error parsing JSON.";
inline constexpr const char* ERR_Non200Resp =
    "Non-OK (%(response)s) response received when authenticating.";
inline constexpr const char* ERR_InvalidLogin =
    "Looks like you have an invalid username and/or password. Try again!";
inline constexpr const char* ERR_TFAWithoutToken =
    "Cannot input Two-Step Login code while there is no token!";
inline constexpr const char* ERR_AccServerDown =
    "We're having a hard time contacting the Account Server. Try again soon!";
inline constexpr const char* ERR_DelayWithoutToken =
    "Attempted to delay login without a queue token!";
inline constexpr const char* ERR_UnknownTraceback =
    "Encountered a fatal error. Details saved to crash.txt";
inline constexpr const char* UnableToCheckForUpdates = "Unable to check for Launcher Updates";
inline constexpr const char* LauncherUpdateHeader = "Launcher Update!";
inline constexpr const char* LauncherUpdateAvailabile =
    "Hey, your Fizzwick Launcher needs an update!\n"
    "\n"
    "New Version %s:\n"
    "%s\n"
    "\n"
    "Click 'OK' below and we'll send you off to get the new version!";
inline constexpr const char* GUI_Authing = "Contacting the Gloam Council...";
inline constexpr const char* GUI_Queue =
    "Inserting you into the Gloamrealm... (You'll be in-game in around %ss.)";
inline constexpr const char* GUI_TFA = "Two-Step Login";
inline constexpr const char* GUI_TFAWhatsThis =
    "You've enabled Two-Step Login for your account! Enter your login code from the app "
    "registered to your account to get into Gloamburg. If you need help, contact Fizzwick "
    "Support.";
inline constexpr const char* GUI_Error = "Yipes!";
inline constexpr const char* GUI_VersionLabel = "Gloamburg Launcher v%s";
inline constexpr const char* GUI_WindowTitle = "Fizzwick Launcher";
// Shown when a second start for the same game folder cannot reach the launcher already running.
inline constexpr const char* GUI_AlreadyRunning =
    "The Fizzwick Launcher is already running for this game folder.";
inline constexpr const char* GUI_PlayGameFarewell = "Have Fun!";
inline constexpr const char* GUI_CrashedTitle = "Gadzooks!";
inline constexpr const char* GUI_CrashedQuestion =
    "Looks like Fizzwick crashed (error code %d). Make sure to check your log file and report it "
    "for fixing! Would you like to try logging in again?";
inline constexpr const char* GUI_PlayAgain = "Hope you had fun in Gloamburg. Come back soon!";
inline constexpr const char* GUI_LoginAgain =
    "Please enter your new credentials for %s or choose another account.";
inline constexpr const char* GUI_FetchingMirrors = "Looking up download mirrors...";
inline constexpr const char* GUI_FetchingManifest = "Fetching patch manifest...";
inline constexpr const char* GUI_CheckingForUpdates =
    "Checking for the latest updates to the Gloamrealm...";
inline constexpr const char* GUI_FORGET_SAVED_LOGIN =
    "Would you like to forget the saved credentials for %s?";

// Fixed lines of the launcher's own output: the prompt of the account form, and what the
// program prints and logs at fixed points. A value follows each line that ends in a blank or a
// "v".
inline constexpr const char* GUI_EnterCredentials = "Please enter your username and password.";
inline constexpr const char* LOG_Starting = "Starting v";
inline constexpr const char* LOG_CrashEncountered = "A crash has been encountered";
inline constexpr const char* LOG_PatchingFailed = "Patching failed: ";
inline constexpr const char* LOG_CredentialStoreAvailable =
    "Credential store interface available: ";
inline constexpr const char* LOG_UpgradingCredentials = "Upgrading credentials store from ";
inline constexpr const char* LOG_FailedToFindCookie = "Failed to find cookie for ";
inline constexpr const char* LOG_FailedToLookupCookie = "Failed to lookup cookie for ";

// "Uh oh! The update check failed. Check <StatusPageUrl> for more information."
std::string GUI_UpdateCheckFailed();

// Shown when some game files could not be brought up to date: the game does not start, and the
// go button runs the whole update again.
inline constexpr const char* GUI_FilesNotUpdated =
    "Uh oh! %s could not be updated. Check %s for more information, then try again.";
// Shown before any transfer when the update cannot fit on the disk.
inline constexpr const char* GUI_NotEnoughSpace =
    "Not enough free disk space for the update: %s more is needed on %s. Free some space and "
    "try again.";
// Shown after the update when the game cannot be started from its folder, before any login is
// sent: the reason names the folder and what the system said.
inline constexpr const char* GUI_GameFolderUnusable =
    "The game cannot be started: %s. Check the game folder, then try again.";

// Shown while game files wait for download mirrors that asked to be left alone for a while.
inline constexpr const char* GUI_MirrorsBusy =
    "The download servers are busy right now. Trying again at %s...";

// Replaces the placeholders of `pattern` ("%s", "%d", "%(name)s") in order with the values.
std::string fill(const std::string& pattern, std::initializer_list<std::string> values);

// Shorthands for the texts with placeholders.
std::string nonOkResponse(long status);
std::string queueStatus(long long seconds);
std::string crashedQuestion(long long exitCode);
std::string loginAgain(const std::string& account);
std::string forgetSavedLogin(const std::string& account);
std::string versionLabel(const std::string& version);
std::string launcherUpdateAvailable(const std::string& version, const std::string& notes);
std::string filesNotUpdated(std::size_t count);
std::string notEnoughSpace(std::uint64_t missingBytes, const std::string& folder);
// GUI_MirrorsBusy with the local time of day (HH:MM:SS) of the next try.
std::string mirrorsBusy(std::chrono::system_clock::time_point nextTry);
std::string gameFolderUnusable(const std::string& reason);

// A byte count as people read it ("512 bytes", "3.5 KiB", "12.1 MiB", "2.0 GiB"), rounded up to
// the next tenth so that a shortfall is never understated; the same under every locale.
std::string byteSizeText(std::uint64_t bytes);

}  // namespace fzw::texts
