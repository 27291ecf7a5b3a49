#include "core/texts.h"

#include <gtest/gtest.h>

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

TEST(Texts, FixedTextsAreExact) {
  EXPECT_STREQ(texts::ERR_UnknownTraceback,
               "Encountered a fatal error. Details saved to crash.txt");
  EXPECT_STREQ(texts::GUI_Authing, "Contacting the Gloam Council...");
  EXPECT_STREQ(texts::ERR_AccServerDown,
               "We're having a hard time contacting the Account Server. Try again soon!");
  EXPECT_STREQ(texts::GUI_TFAWhatsThis,
               "You've enabled Two-Step Login for your account! Enter your login code from the "
               "app registered to your account to get into Gloamburg. If you need help, contact "
               "Fizzwick Support.");
}

}  // namespace
}  // namespace fzw
