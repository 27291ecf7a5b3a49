/*
 * Runs the updater against a recording function table, which shows the order of its library calls
 * and the strings it passes without loading a library. A test makes an updater, fetches the
 * callbacks it registered and calls them as the library would; the effects show in the queue to
 * the window or in captured log records. Settings must be installed before an updater is made,
 * since the constructor reads the key file and the feed host from them. The recording and the exit
 * cleanups are shared by the whole process, so the fixture empties both before each of its tests.
 */
#include "updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/message_types.h"
#include "core/settings.h"
#include "core/shutdown_blocker.h"
#include "support/temp_dir.h"
#include "unit/updater/recording_win_sparkle.h"
#include "updater/exit_cleanup.h"
#include "updater/self_update.h"
#include "updater/updater_unavailable.h"

namespace fzw {
namespace {

using test::RecordingWinSparkle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Installs the settings of a development run whose resources lie under `resourcesBase`.
void installSettingsWith(const std::filesystem::path& resourcesBase,
                         std::optional<std::string> downloadHost = std::nullopt) {
  std::map<std::string, std::string> env{{"RESOURCES_BASE", resourcesBase.string()}};
  // Without a host the name stays out of the map, so the look-up reports it as unset rather than
  // as empty.
  if (downloadHost) env["FIZZWICK_DOWNLOAD_HOST"] = *downloadHost;
  SettingsInputs in;
  in.getenv = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.executablePath = "/nonexistent/build/bin/fizzwick-launcher";
  in.workingDirectory = "/nonexistent/work";
  in.platformTag = "win64";
  installSettings(computeSettings(in));
}

// Captures log records for the lifetime of the object.
class CapturedLog {
 public:
  CapturedLog() {
    // The sink keeps the address of this object, so the object must stay where it is until the
    // destructor takes the sink out. Info is needed because several of the updater's messages are
    // below Warning.
    previous_ = setLogSink([this](const LogRecord& r) { records.push_back(r); }, LogLevel::Info);
  }
  // Only the sink was saved, so the level is given outright.
  ~CapturedLog() { setLogSink(previous_, LogLevel::Warning); }
  std::vector<LogRecord> records;

 private:
  LogSink previous_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the reset: a cleanup left by an earlier test may still record "cleanup",
    // which would then stand in the new test's list.
    runExitCleanups();  // whatever earlier tests left registered
    RecordingWinSparkle::reset();
    installSettingsWith(FZW_SOURCE_DIR);
  }

  // Empties the queue, so a second call returns only what was posted since the first.
  std::vector<LauncherMessage> drained() {
    auto items = launcherToGui.drain();
    return {items.begin(), items.end()};
  }

  LauncherToGuiQueue launcherToGui;
};

const std::string& shippedKey() {
  static const std::string key =
      test::readFile(std::filesystem::path(FZW_SOURCE_DIR) / "resources" / "dsa_pub.pem");
  return key;
}

// The constructor stops at init; the check is a separate call. Running the cleanups twice while
// the updater is still alive shows that the library's cleanup happens once.
TEST_F(UpdaterTest, ConfiguresAndStartsTheLibraryInOrderThenChecksAndCleansUpOnce) {
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  EXPECT_THAT(RecordingWinSparkle::functionNames(),
              ElementsAre("set_appcast_url", "set_app_details", "set_dsa_pub_pem",
                          "set_can_shutdown_callback", "set_shutdown_request_callback", "init"));

  updater.checkForUpdates();
  EXPECT_EQ(RecordingWinSparkle::functionNames().back(), "check_update_without_ui");

  runExitCleanups();
  runExitCleanups();
  auto names = RecordingWinSparkle::functionNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "cleanup"), 1);
  EXPECT_EQ(names.back(), "cleanup");
  EXPECT_TRUE(drained().empty()) << "configuring posts nothing to the window";
}

TEST_F(UpdaterTest, PassesFeedAddressAsAsciiDetailsAsWideStringsAndTheKeyText) {
  // Replaces the settings from SetUp, which must happen before the constructor reads the host.
  installSettingsWith(FZW_SOURCE_DIR, "127.0.0.1:8443");
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  const auto& calls = RecordingWinSparkle::calls();
  // The indices below follow the order of the start: 0 is the feed address, 1 the details and 2
  // the key. Stopping here keeps a short list from being read past its end.
  ASSERT_GE(calls.size(), 3u);

  const std::string feed = "https://127.0.0.1:8443/launcher/windows/appcast.xml";
  EXPECT_EQ(calls[0].text, feed);
  EXPECT_EQ(std::vector<unsigned char>(calls[0].text.begin(), calls[0].text.end()),
            std::vector<unsigned char>(feed.begin(), feed.end()));
  EXPECT_THAT(calls[1].wide, ElementsAre(L"Fizzwick", L"Gloamburg Launcher", L"1.5.7"));
  EXPECT_EQ(calls[2].text, shippedKey());
}

TEST_F(UpdaterTest, KeyFileLineEndsReachTheLibraryAsNewlines) {
  test::TempDir resources;
  resources.write("resources/dsa_pub.pem",
                  "-----BEGIN PUBLIC KEY-----\r\nAAAA\r\n"
                  "-----END PUBLIC KEY-----\r\n");
  installSettingsWith(resources.path());
  // Each \r\n in the file must arrive as a single \n. The body need not be a real key, because the
  // recording table answers 1 without parsing it.
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  EXPECT_EQ(RecordingWinSparkle::calls().at(2).text,
            "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
}

TEST_F(UpdaterTest, WrapCallbackMakesOneAdapterPerFunctionResultAndArguments) {
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  // Two adapters exist already, made by the constructor: canShutdown with an int result and
  // requestShutdown with none.
  const std::size_t cached = updater.cachedCallbacks();
  const std::size_t intSlots = CallbackSlots<int>::inUse();
  EXPECT_EQ(cached, 2u);

  // Wrapping the same function with the same result type again must give the same pointer and take
  // no further slot, which the two unchanged counts below confirm.
  auto first = updater.wrapCallback<&Updater::canShutdown, int>();
  auto second = updater.wrapCallback<&Updater::canShutdown, int>();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, RecordingWinSparkle::canShutdownCallback()) << "the adapter given at start";
  EXPECT_EQ(updater.wrapCallback<&Updater::requestShutdown>(),
            RecordingWinSparkle::shutdownRequestCallback());
  EXPECT_EQ(updater.cachedCallbacks(), cached);
  EXPECT_EQ(CallbackSlots<int>::inUse(), intSlots);

  // Another result type or another function is another key.
  auto asLong = updater.wrapCallback<&Updater::canShutdown, long>();
  EXPECT_EQ(asLong(), 1L);
  // Has the same signature as the requestShutdown adapter, so only the wrapped function tells the
  // two apart.
  auto check = updater.wrapCallback<&Updater::checkForUpdates>();
  EXPECT_NE(check, RecordingWinSparkle::shutdownRequestCallback());
  // One more for the long result and one for checkForUpdates, which makes 2 + 2 = 4.
  EXPECT_EQ(updater.cachedCallbacks(), cached + 2);
  check();
  EXPECT_EQ(RecordingWinSparkle::functionNames().back(), "check_update_without_ui");
}

TEST_F(UpdaterTest, CanShutdownAnswersOneEveryTimeFromAnyThread) {
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  auto canShutdown = RecordingWinSparkle::canShutdownCallback();
  ASSERT_NE(canShutdown, nullptr);
  EXPECT_EQ(canShutdown(), 1);
  EXPECT_EQ(canShutdown(), 1);
  int fromOtherThread = 0;
  // Joined before the answer is read. The variable starts at 0, so an answer that never arrived
  // fails the check.
  std::thread([&] { fromOtherThread = canShutdown(); }).join();
  EXPECT_EQ(fromOtherThread, 1);
  updater.requestShutdown();
  EXPECT_EQ(canShutdown(), 1) << "also while an exit is pending";
}

// A shutdown in the middle of a patch run or of the game would lose files half replaced or the
// handling of the engine's exit code: the answer is no, with the reason in the log, until both
// have ended; the library asks again later.
TEST_F(UpdaterTest, CanShutdownAnswersNoWhileAPatchRunOrTheGameIsUnderWay) {
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  auto canShutdown = RecordingWinSparkle::canShutdownCallback();
  ASSERT_NE(canShutdown, nullptr);
  auto askFromOtherThread = [&] {
    // -1 is neither yes nor no, so a missing answer cannot pass for a refusal.
    int answer = -1;
    std::thread([&] { answer = canShutdown(); }).join();
    return answer;
  };
  CapturedLog log;
  {
    // The blockers nest, the game outside and the patch run inside, and each blocks for as long as
    // its scope lasts. The answers are therefore 0, 0, 0 and, once both are gone, 1.
    const ShutdownBlocker game("the game runs");
    EXPECT_EQ(askFromOtherThread(), 0);
    {
      const ShutdownBlocker patchRun("a patch run writes the game files");
      EXPECT_EQ(askFromOtherThread(), 0);
    }
    EXPECT_EQ(askFromOtherThread(), 0) << "the game still runs";
  }
  EXPECT_EQ(askFromOtherThread(), 1);
  // Each of the three refusals logs one record and the final yes logs none. The second record
  // joins both reasons with "; " in the order in which the blockers were made.
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_THAT(log.records[0].message, HasSubstr("the game runs"));
  EXPECT_THAT(log.records[1].message,
              HasSubstr("the game runs; a patch run writes the game files"));
  EXPECT_THAT(log.records[2].message, HasSubstr("the game runs"));
  EXPECT_TRUE(launcherToGui.empty()) << "a no asks nothing of the window";
}

TEST_F(UpdaterTest, EveryShutdownRequestPostsExactlyOneOneElementExit) {
  Updater updater(launcherToGui, RecordingWinSparkle::table());
  auto requestShutdown = RecordingWinSparkle::shutdownRequestCallback();
  ASSERT_NE(requestShutdown, nullptr);

  requestShutdown();
  auto messages = drained();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, LAUNCHER_EXIT);
  EXPECT_TRUE(messages[0].record) << "a record of one element, not the bare code";
  EXPECT_EQ(messages[0].length(), 1u);
  EXPECT_EQ(messages[0], LauncherMessage::with(LAUNCHER_EXIT));

  // The library calls from threads of its own.
  std::vector<std::thread> threads;
  // Four threads with 25 requests each must give 100 messages, so none may be lost or merged when
  // posts collide.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([requestShutdown] {
      for (int i = 0; i < 25; ++i) requestShutdown();
    });
  }
  // The callback belongs to the updater, so every thread has to end before the updater goes;
  // joining also makes the count below final.
  for (auto& thread : threads) thread.join();
  messages = drained();
  ASSERT_EQ(messages.size(), 100u);
  for (const auto& message : messages) EXPECT_EQ(message, LauncherMessage::with(LAUNCHER_EXIT));
}

TEST_F(UpdaterTest, EachUpdatersCallbacksReachItsOwnQueueAndGoWithIt) {
  // Slots are counted for the whole process, so the test compares with the count at its start
  // instead of with zero.
  const std::size_t slotsBefore = CallbackSlots<void>::inUse();
  LauncherToGuiQueue otherQueue;
  {
    Updater first(launcherToGui, RecordingWinSparkle::table());
    // The recording keeps only the latest callback, so this one must be fetched before the second
    // updater registers its own.
    auto firstRequest = RecordingWinSparkle::shutdownRequestCallback();
    Updater second(otherQueue, RecordingWinSparkle::table());
    auto secondRequest = RecordingWinSparkle::shutdownRequestCallback();
    ASSERT_NE(firstRequest, secondRequest);

    // Unequal numbers of requests, two and one, make swapped queues visible.
    secondRequest();
    secondRequest();
    firstRequest();
    EXPECT_EQ(launcherToGui.size(), 1u);
    EXPECT_EQ(otherQueue.size(), 2u);
    // Each updater holds one slot for a callback without result, its shutdown request; leaving the
    // scope must give both back.
    EXPECT_EQ(CallbackSlots<void>::inUse(), slotsBefore + 2);
  }
  EXPECT_EQ(CallbackSlots<void>::inUse(), slotsBefore);
}

TEST(CallbackSlots, RefusesAnotherCallableWhenEveryEntryIsTaken) {
  using Slots = CallbackSlots<int, int>;
  std::vector<std::unique_ptr<CallbackAdapter<int, int>>> adapters;
  for (std::size_t i = 0; i < Slots::kCount; ++i) {
    // Each adapter answers with its own number: the one at index 3 turns 7 into 307. A call that
    // reached another adapter's callable would give a different hundred.
    adapters.push_back(std::make_unique<CallbackAdapter<int, int>>(
        [i](int x) { return static_cast<int>(i) * 100 + x; }));
  }
  using Adapter = CallbackAdapter<int, int>;
  // The short name is needed here, because the comma between the template arguments would split
  // the macro's argument. With every entry taken, construction throws and leaves the existing
  // adapters working, as the loop below checks.
  EXPECT_THROW(Adapter([](int x) { return x; }), std::length_error);
  for (std::size_t i = 0; i < Slots::kCount; ++i) {
    EXPECT_EQ(adapters[i]->function()(7), static_cast<int>(i) * 100 + 7);
  }
  // Destroying one adapter frees its entry for the next. The answer -7 shows that the entry now
  // calls the new callable and not the old one.
  adapters.pop_back();
  CallbackAdapter<int, int> reuse([](int x) { return -x; });
  EXPECT_EQ(reuse.function()(7), -7);
}

struct RefusalCase {
  const char* label;
  bool removeKey;
  std::optional<std::string> downloadHost;
  int keyAnswer;
  // The library calls made before the constructor gives up, in order.
  std::vector<std::string> expectedCalls;
};

TEST_F(UpdaterTest, RefusesToRunWithoutAUsableKeyOrFeedAndNeverStartsTheLibrary) {
  // A missing key file and a non-ASCII host, here with the bytes C3 B6, are found before the
  // library is touched, so no calls are expected. Only the library itself can reject a key, so
  // that case stops after the third call, still before init.
  const RefusalCase cases[] = {
      {"key file missing", true, std::nullopt, 1, {}},
      {"feed address not ASCII", false, "d\xC3\xB6wnload.example", 1, {}},
      {"key rejected by the library",
       false,
       std::nullopt,
       0,
       {"set_appcast_url", "set_app_details", "set_dsa_pub_pem"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingWinSparkle::reset(c.keyAnswer);
    test::TempDir resources;
    if (!c.removeKey) resources.write("resources/dsa_pub.pem", shippedKey());
    installSettingsWith(resources.path(), c.downloadHost);

    EXPECT_THROW(Updater(launcherToGui, RecordingWinSparkle::table()), UpdaterUnavailable);
    EXPECT_EQ(RecordingWinSparkle::functionNames(), c.expectedCalls);
    runExitCleanups();
    EXPECT_EQ(RecordingWinSparkle::functionNames(), c.expectedCalls) << "no cleanup registered";
  }
}

TEST_F(UpdaterTest, WithoutLibraryOrKeyTheLauncherGoesOnWithAWarning) {
  struct Case {
    const char* label;
    UpdateLibrary library;
    bool keyPresent;
    const char* expectedInWarning;
  };
  // No functions and only a problem text stands for a failed load; the other value has a table and
  // no problem.
  UpdateLibrary missing;
  missing.problem = "cannot load C:/Games/Fizzwick/WinSparkle.dll: error 126";
  UpdateLibrary loaded;
  loaded.functions = RecordingWinSparkle::table();
  const Case cases[] = {
      {"library missing", missing, true, "WinSparkle.dll: error 126"},
      {"key missing", loaded, false, "dsa_pub.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingWinSparkle::reset();
    test::TempDir resources;
    if (c.keyPresent) resources.write("resources/dsa_pub.pem", shippedKey());
    installSettingsWith(resources.path());
    CapturedLog log;

    // Where the constructor throws, createUpdater answers null and logs one warning with the
    // reason. Both cases end before the first library call.
    EXPECT_EQ(createUpdater(launcherToGui, c.library), nullptr);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, LogLevel::Warning);
    EXPECT_THAT(log.records[0].message, HasSubstr("without self-update"));
    EXPECT_THAT(log.records[0].message, HasSubstr(c.expectedInWarning));
    EXPECT_TRUE(RecordingWinSparkle::calls().empty());
    EXPECT_TRUE(drained().empty());
  }
}

TEST_F(UpdaterTest, CreateUpdaterStartsTheLibraryWhenEverythingIsThere) {
  UpdateLibrary loaded;
  loaded.functions = RecordingWinSparkle::table();
  CapturedLog log;
  auto updater = createUpdater(launcherToGui, loaded);
  ASSERT_NE(updater, nullptr);
  // init is the last call: createUpdater does not ask for a check, which is left to its caller.
  EXPECT_EQ(RecordingWinSparkle::functionNames().back(), "init");
  EXPECT_TRUE(log.records.empty());
}

// The library's events reach the log: a failure tells whether the feed could not be read (no
// update found before it) or the update itself failed (after one was found).
TEST_F(UpdaterTest, TheLogTellsWhatTheLibraryReportsOfItsCheckAndTheUpdate) {
  installSettingsWith(FZW_SOURCE_DIR, "updates.example:8443");
  struct Case {
    std::vector<std::string> events;
    LogLevel level;
    std::string expected;
  };
  const std::string feed = "https://updates.example:8443/launcher/windows/appcast.xml";
  // Only the last event of a case is judged. An error after a found update is blamed on the
  // update, but in the last case "not found" comes between them and clears the earlier find, so
  // the error counts as a failed check again.
  const std::vector<Case> cases = {
      {{"did_not_find_update_callback"}, LogLevel::Info, "up to date (" + feed},
      {{"did_find_update_callback"}, LogLevel::Info, "newer launcher is announced at " + feed},
      {{"error_callback"}, LogLevel::Warning, "update check failed: " + feed},
      {{"did_find_update_callback", "error_callback"}, LogLevel::Warning, "signature"},
      {{"did_find_update_callback", "update_cancelled_callback"}, LogLevel::Info, "put off"},
      {{"did_find_update_callback", "did_not_find_update_callback", "error_callback"},
       LogLevel::Warning,
       "update check failed"},
  };
  for (const Case& c : cases) {
    RecordingWinSparkle::reset();
    Updater updater(launcherToGui, RecordingWinSparkle::tableWithEvents());
    auto names = RecordingWinSparkle::functionNames();
    const auto init = std::find(names.begin(), names.end(), "init");
    for (const char* setter : {"set_did_find_update_callback", "set_did_not_find_update_callback",
                               "set_update_cancelled_callback", "set_error_callback"}) {
      // A setter that was never called gives end(), which does not lie before init either and so
      // fails here too.
      EXPECT_LT(std::find(names.begin(), names.end(), setter), init) << setter << " before init";
    }
    // Opened after the updater is made, so it holds the records of the events alone, one for each.
    CapturedLog log;
    for (const std::string& event : c.events) {
      auto callback = RecordingWinSparkle::eventCallback(event);
      ASSERT_NE(callback, nullptr) << event;
      callback();
    }
    ASSERT_EQ(log.records.size(), c.events.size()) << c.expected;
    EXPECT_EQ(log.records.back().level, c.level) << c.expected;
    EXPECT_THAT(log.records.back().message, HasSubstr(c.expected));
    if (c.level == LogLevel::Warning) {
      EXPECT_THAT(log.records.back().message, HasSubstr("nothing was installed"));
    }
  }
}

// The launcher checks at every start itself: the library runs no checks of its own, and so never
// asks the player whether it should.
TEST_F(UpdaterTest, TurnsTheLibrarysOwnChecksOffBeforeStartingIt) {
  // Needs the table with the optional entries, since the plain one does not fill in this setter.
  Updater updater(launcherToGui, RecordingWinSparkle::tableWithEvents());
  const auto& calls = RecordingWinSparkle::calls();
  auto turnedOff = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.function == "set_automatic_check_for_updates";
  });
  ASSERT_NE(turnedOff, calls.end());
  EXPECT_EQ(turnedOff->text, "0");
  // With init as the last call, the setting must have been made before it.
  EXPECT_EQ(calls.back().function, "init");
}

TEST(ExitCleanups, RunOnceNewestFirst) {
  // This test does not use the fixture, so it clears leftovers of earlier tests itself.
  runExitCleanups();
  std::vector<int> order;
  registerExitCleanup([&order] { order.push_back(1); });
  registerExitCleanup([&order] { order.push_back(2); });
  runExitCleanups();
  runExitCleanups();
  // The cleanup registered last runs first, which gives 2 and then 1. If the second run repeated
  // them, the list would be 2, 1, 2, 1.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace fzw
