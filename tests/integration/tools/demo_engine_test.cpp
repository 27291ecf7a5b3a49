// The demo game engine: run as the launcher runs it (environment in, exit code out), and its
// window's buttons on the offscreen platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_window.h"
#include "independent_checks.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Exactly 62 characters long, since a test below expects that number in the engine's output next
// to the first four characters. The first 12 characters are what the tests search for as a leak,
// so other output must not contain them by chance.
const std::string kCookie = "c0ffee1234567890abcdef1234567890abcdef1234567890abcdef12345678";

// One way to ask for an end and how the process must then end. As in ProcessResult, a row has
// either an exit code with signal 0, or -1 with the signal.
struct EngineEnd {
  const char* autoExit;
  int exitCode;
  int signal;
};

TEST(DemoEngine, EndsAsAskedAndRecordsWhatItWasGivenWithoutTheCookie) {
  const std::vector<EngineEnd> ends = {{"0", 0, 0}, {"19", 19, 0}, {"crash", -1, SIGSEGV}};
  TempDir folder("fzw-engine-");
  // All three runs write to the same record file, so the line count at the end shows whether each
  // start appended or overwrote.
  const std::string record = (folder / "record.jsonl").string();
  for (const EngineEnd& end : ends) {
    SCOPED_TRACE(end.autoExit);
    ProcessResult result =
        runProcess({FZW_ENGINE_PATH}, {"FZW_PLAYCOOKIE=" + kCookie, "FZW_GAMESERVER=game.test:7198",
                                       "FZW_PERSISTCOOKIE=1", "FZW_ENGINE_RECORD=" + record,
                                       std::string("FZW_ENGINE_AUTO_EXIT=") + end.autoExit});
    EXPECT_EQ(result.exitCode, end.exitCode);
    EXPECT_EQ(result.signal, end.signal);
    EXPECT_THAT(result.out, HasSubstr("c0ff… (62 characters)"));
    // Searching for a 12-character prefix also catches a partly printed cookie, while the
    // shortened form with four characters passes.
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(kCookie.substr(0, 12))));
  }
  const std::string lines = readFile(record);
  EXPECT_THAT(lines, Not(HasSubstr(kCookie.substr(0, 12))));
  std::size_t count = 0;
  // Steps from one line start to the next and relies on a newline after the last line too: for
  // "a\nb\n" the start goes 0, 2, 4, and 4 equals the size, so the loop ends with a count of 2.
  for (std::size_t start = 0; start < lines.size(); start = lines.find('\n', start) + 1, ++count) {
    auto entry = nlohmann::json::parse(lines.substr(start, lines.find('\n', start) - start));
    EXPECT_EQ(entry["playCookieSha256"], sha256Hex(kCookie));
    EXPECT_EQ(entry["playCookieLength"], kCookie.size());
    EXPECT_EQ(entry["gameServer"], "game.test:7198");
    EXPECT_EQ(entry["persistCookie"], "1");
  }
  EXPECT_EQ(count, ends.size());  // one line per start, appended
}

TEST(DemoEngine, WithoutTheEnvironmentItSaysSoAndAnUnknownAutoExitIsRefused) {
  // runProcess can only add variables, so `env -u` takes out any that the test's own environment
  // might hold. The exit code that `env` passes on is the engine's.
  ProcessResult result =
      runProcess({"env", "-u", "FZW_PLAYCOOKIE", "-u", "FZW_GAMESERVER", FZW_ENGINE_PATH},
                 {"FZW_ENGINE_AUTO_EXIT=7"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.out, HasSubstr("play cookie:      (not set)"));
  EXPECT_THAT(result.err, HasSubstr("must be 0, 19 or crash"));
}

TEST(DemoEngineWindow, EachButtonEndsTheEngineItsWayAndTheCookieIsShownShortened) {
  // QApplication keeps references to argc and argv, so they have to live as long as it does; hence
  // all of them are static.
  static int argc = 1;
  static char name[] = "demo_engine_test";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);

  demoengine::EngineEnvironment environment;
  environment.playCookie = kCookie;
  environment.gameServer = "game.test:7198";
  std::vector<demoengine::EngineExit> chosen;
  // The callback only notes the choice, so even the crash button can be clicked without ending the
  // test.
  demoengine::EngineWindow window(environment,
                                  [&](demoengine::EngineExit exit) { chosen.push_back(exit); });
  window.show();

  for (QLabel* label : window.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QString::fromStdString(kCookie.substr(0, 12))));
  }
  const std::vector<std::pair<QString, demoengine::EngineExit>> buttons = {
      {"Leave the game (exit 0)", demoengine::EngineExit::Done},
      {"Forget my saved login (exit 19)", demoengine::EngineExit::ForgetLogin},
      {"Crash (SIGSEGV)", demoengine::EngineExit::Crash}};
  for (const auto& [text, exit] : buttons) {
    QPushButton* button = nullptr;
    for (QPushButton* candidate : window.findChildren<QPushButton*>()) {
      if (candidate->text() == text) button = candidate;
    }
    ASSERT_NE(button, nullptr) << text.toStdString();
    // Emptied before each click, so the comparison proves that one click reports one exit and no
    // more.
    chosen.clear();
    button->click();
    EXPECT_EQ(chosen, std::vector<demoengine::EngineExit>{exit}) << text.toStdString();
  }
  chosen.clear();
  // Closing the window without any button counts as leaving the game, and is also reported just
  // once.
  window.close();
  EXPECT_EQ(chosen, std::vector<demoengine::EngineExit>{demoengine::EngineExit::Done});
}

}  // namespace
}  // namespace fzw::test
