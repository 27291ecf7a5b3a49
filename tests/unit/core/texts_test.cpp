#include "core/texts.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/settings.h"

namespace fzw {
namespace {

TEST(Texts, UpdateAvailableIsSixLinesWithoutTrailingNewline) {
  EXPECT_EQ(texts::launcherUpdateAvailable("1.6.0", "Faster patching."),
            "Hey, your Fizzwick Launcher needs an update!\n"
            "\n"
            "New Version 1.6.0:\n"
            "Faster patching.\n"
            "\n"
            "Click 'OK' below and we'll send you off to get the new version!");
}

TEST(Texts, UpdateCheckFailedNamesTheStatusPage) {
  Settings s = computeSettings(SettingsInputs::fromProcess());
  s.StatusPageUrl = "https://status.example";
  installSettings(s);
  EXPECT_EQ(texts::GUI_UpdateCheckFailed(),
            "Uh oh! The update check failed. Check https://status.example for more information.");
}

TEST(Texts, PlaceholdersAreFilledInOrder) {
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {texts::nonOkResponse(302), "Non-OK (302) response received when authenticating."},
      {texts::queueStatus(5),
       "Inserting you into the Gloamrealm... (You'll be in-game in around 5s.)"},
      {texts::crashedQuestion(-11),
       "Looks like Fizzwick crashed (error code -11). Make sure to check your log file and report "
       "it for fixing! Would you like to try logging in again?"},
      {texts::loginAgain("Ann %s"),
       "Please enter your new credentials for Ann %s or choose another account."},
      {texts::forgetSavedLogin("bob"), "Would you like to forget the saved credentials for bob?"},
      {texts::versionLabel("1.5.7"), "Gloamburg Launcher v1.5.7"},
      {texts::fill("%s and %d and %(x)s", {"a", "1", "b"}), "a and 1 and b"},
      {texts::fill("100% sure %s", {"yes"}), "100% sure yes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Every fixed text the player sees and every fixed line the launcher prints or logs, beside its
// letter. The other tests compare with the constants, so a slip in a constant shows only here.
TEST(Texts, EveryFixedTextHasItsExactLetter) {
  const std::pair<const char*, const char*> pinned[] = {
      {texts::ERR_JSONParseError, "Error parsing JSON."},
      {texts::ERR_Non200Resp, "Non-OK (%(response)s) response received when authenticating."},
      {texts::ERR_InvalidLogin,
       "Looks like you have an invalid username and/or password. Try again!"},
      {texts::ERR_TFAWithoutToken, "Cannot input Two-Step Login code while there is no token!"},
      {texts::ERR_AccServerDown,
       "We're having a hard time contacting the Account Server. Try again soon!"},
      {texts::ERR_DelayWithoutToken, "Attempted to delay login without a queue token!"},
      {texts::ERR_UnknownTraceback, "Encountered a fatal error. Details saved to crash.txt"},
      {texts::UnableToCheckForUpdates, "Unable to check for Launcher Updates"},
      {texts::LauncherUpdateHeader, "Launcher Update!"},
      {texts::LauncherUpdateAvailabile,
       "Hey, your Fizzwick Launcher needs an update!\n\nNew Version %s:\n%s\n\nClick 'OK' below "
       "and we'll send you off to get the new version!"},
      {texts::GUI_Authing, "Contacting the Gloam Council..."},
      {texts::GUI_Queue, "Inserting you into the Gloamrealm... (You'll be in-game in around %ss.)"},
      {texts::GUI_TFA, "Two-Step Login"},
      {texts::GUI_TFAWhatsThis,
       "You've enabled Two-Step Login for your account! Enter your login code from the app "
       "registered to your account to get into Gloamburg. If you need help, contact Fizzwick "
       "Support."},
      {texts::GUI_Error, "Yipes!"},
      {texts::GUI_VersionLabel, "Gloamburg Launcher v%s"},
      {texts::GUI_WindowTitle, "Fizzwick Launcher"},
      {texts::GUI_AlreadyRunning, "The Fizzwick Launcher is already running for this game folder."},
      {texts::GUI_PlayGameFarewell, "Have Fun!"},
      {texts::GUI_CrashedTitle, "Gadzooks!"},
      {texts::GUI_CrashedQuestion,
       "Looks like Fizzwick crashed (error code %d). Make sure to check your log file and report "
       "it for fixing! Would you like to try logging in again?"},
      {texts::GUI_PlayAgain, "Hope you had fun in Gloamburg. Come back soon!"},
      {texts::GUI_LoginAgain,
       "Please enter your new credentials for %s or choose another account."},
      {texts::GUI_FetchingMirrors, "Looking up download mirrors..."},
      {texts::GUI_FetchingManifest, "Fetching patch manifest..."},
      {texts::GUI_CheckingForUpdates, "Checking for the latest updates to the Gloamrealm..."},
      {texts::GUI_FORGET_SAVED_LOGIN, "Would you like to forget the saved credentials for %s?"},
      {texts::GUI_EnterCredentials, "Please enter your username and password."},
      {texts::LOG_Starting, "Starting v"},
      {texts::LOG_CrashEncountered, "A crash has been encountered"},
      {texts::LOG_PatchingFailed, "Patching failed: "},
      {texts::LOG_CredentialStoreAvailable, "Credential store interface available: "},
      {texts::LOG_UpgradingCredentials, "Upgrading credentials store from "},
      {texts::LOG_FailedToFindCookie, "Failed to find cookie for "},
      {texts::LOG_FailedToLookupCookie, "Failed to lookup cookie for "},
  };
  for (const auto& [actual, letter] : pinned) EXPECT_STREQ(actual, letter);
}

TEST(Texts, ByteSizesReadAsPeopleReadThemAndNeverUnderstate) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1025, "1.1 KiB"},  // rounded up: a shortfall is never shown smaller than it is
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {std::uint64_t{35} << 20, "35.0 MiB"},
      {(std::uint64_t{35} << 20) + 1, "35.1 MiB"},
      {std::uint64_t{3} << 30, "3.0 GiB"},
      {std::uint64_t{5} << 40, "5.0 TiB"},
      {std::uint64_t{5000} << 40, "5000.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts::byteSizeText(c.bytes), c.text) << c.bytes;
}

TEST(Texts, FailedUpdatesSayHowManyFilesAndHowMuchSpace) {
  Settings s = computeSettings(SettingsInputs::fromProcess());
  s.StatusPageUrl = "https://status.example";
  installSettings(s);
  EXPECT_EQ(texts::filesNotUpdated(1),
            "Uh oh! 1 game file could not be updated. Check https://status.example for more "
            "information, then try again.");
  EXPECT_EQ(texts::filesNotUpdated(27).rfind("Uh oh! 27 game files could not be updated.", 0), 0u);
  EXPECT_EQ(texts::notEnoughSpace(std::uint64_t{36} << 20, "/home/wren/Fizzwick"),
            "Not enough free disk space for the update: 36.0 MiB more is needed on "
            "/home/wren/Fizzwick. Free some space and try again.");
}

}  // namespace
}  // namespace fzw
