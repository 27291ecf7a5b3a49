// Mirrors that answer "too busy" (429, 503) are waited for, not dropped: no request before the
// time they name, other mirrors asked meanwhile, and the file installed in the same run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process_closing.h"
#include "core/texts.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "integration/patcher/recording_owner.h"
#include "patcher/managed_file.h"
#include "patcher/mirror_board.h"
#include "patcher/patcher.h"
#include "support/range_mirror.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

using namespace std::chrono_literals;
using test::ContentTree;
using test::RangeMirror;
using test::RangeMirrorRule;
using test::RecordingOwner;
using Json = ContentTree::Json;

RangeMirrorRule busyOnce(int status, std::optional<std::string> retryAfter) {
  RangeMirrorRule rule;
  rule.busyAnswers = 1;
  rule.busyStatus = status;
  rule.retryAfter = std::move(retryAfter);
  return rule;
}

class BusyMirrorTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  BusyMirrorTest() { reset(); }
  ~BusyMirrorTest() override { reset(); }
  static void reset() {
    ProcessClosing::resetForTesting();
    MirrorBoard::forgetRememberedBusyTimes();
  }

  Json publish(const std::string& name, int seed) {
    return tree_.publish(name, test::mixedBytes(40000 + seed, seed));
  }
  std::unique_ptr<ManagedFile> makeFile(RecordingOwner& owner, const std::string& name,
                                        const Json& entry) {
    return std::make_unique<ManagedFile>(
        owner, name, game_.path(), entry["hash"].get<std::string>(),
        entry["compHash"].get<std::string>(), entry["dl"].get<std::string>());
  }
  void expectInstalled(const std::string& name, int seed) {
    EXPECT_EQ(game_.read(name), test::mixedBytes(40000 + seed, seed)) << name;
  }
};

// The busy mirror is listed first: its 429 sends the file to the other mirror at once, and the
// files after it are not asked of it at all while its time runs.
TEST_F(BusyMirrorTest, ARetryAfterIsHonouredWhileAnotherMirrorServes) {
  RangeMirror busy(content_.path() / "mirror");
  trust(busy.server());
  const Json first = publish("data/a.pak", 1);
  const Json second = publish("data/b.pak", 2);
  const Json third = publish("data/c.pak", 3);
  busy.setRule(first["dl"].get<std::string>(), busyOnce(429, "30"));
  RecordingOwner owner({busy.url(), mirror()});

  const auto started = std::chrono::steady_clock::now();
  makeFile(owner, "data/a.pak", first)->update();
  makeFile(owner, "data/b.pak", second)->update();
  makeFile(owner, "data/c.pak", third)->update();

  expectInstalled("data/a.pak", 1);
  expectInstalled("data/b.pak", 2);
  expectInstalled("data/c.pak", 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the file waited for the busy "
                                                                "mirror instead of the free one";
  EXPECT_EQ(busy.getTimes(first["dl"].get<std::string>()).size(), 1u);
  EXPECT_TRUE(busy.getTimes(second["dl"].get<std::string>()).empty());
  EXPECT_TRUE(busy.getTimes(third["dl"].get<std::string>()).empty());
  EXPECT_EQ(owner.mirrorSnapshot(), (std::vector<std::string>{busy.url(), mirror()}));
  EXPECT_EQ(nginxRequests("GET").size(), 3u);
}

// With every mirror busy the file waits, and is asked again no sooner than the mirror said.
TEST_F(BusyMirrorTest, WhenEveryMirrorIsBusyTheFileWaitsAndInstallsInTheSameRun) {
  const struct {
    const char* what;
    int status;
    std::optional<std::string> retryAfter;
    std::chrono::milliseconds atLeast;
  } cases[] = {
      {"429 with Retry-After: 2", 429, "2", 2000ms},
      {"503 with Retry-After: 1", 503, "1", 1000ms},
      {"429 without Retry-After (backoff)", 429, std::nullopt, 0ms},
  };
  int seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    RangeMirror busy(content_.path() / "mirror");
    trust(busy.server());
    const std::string name = "data/wait-" + std::to_string(seed) + ".pak";
    const Json entry = publish(name, seed);
    const std::string dl = entry["dl"].get<std::string>();
    busy.setRule(dl, busyOnce(c.status, c.retryAfter));
    RecordingOwner owner({busy.url()});

    makeFile(owner, name, entry)->update();

    expectInstalled(name, seed++);
    const auto asked = busy.getTimes(dl);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GE(asked[1] - asked[0], c.atLeast);
    EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{busy.url()});
  }
}

// A mirror that asks for more than five minutes is out for the run; the other serves.
TEST_F(BusyMirrorTest, AMirrorThatAsksForTooLongAWaitIsDropped) {
  RangeMirror busy(content_.path() / "mirror");
  trust(busy.server());
  const Json entry = publish("data/long.pak", 20);
  busy.setRule(entry["dl"].get<std::string>(), busyOnce(503, "3600"));
  RecordingOwner owner({busy.url(), mirror()});

  makeFile(owner, "data/long.pak", entry)->update();

  expectInstalled("data/long.pak", 20);
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{mirror()});
}

// Closing the window ends a wait for a busy mirror at once.
TEST_F(BusyMirrorTest, ClosingTheLauncherEndsTheWait) {
  RangeMirror busy(content_.path() / "mirror");
  trust(busy.server());
  const Json entry = publish("data/closing.pak", 30);
  const std::string dl = entry["dl"].get<std::string>();
  busy.setRule(dl, busyOnce(429, "240"));
  RecordingOwner owner({busy.url()});
  auto file = makeFile(owner, "data/closing.pak", entry);

  auto update = std::async(std::launch::async, [&file] { file->update(); });
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       busy.getTimes(dl).empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(busy.getTimes(dl).size(), 1u);
  ProcessClosing::begin();

  ASSERT_EQ(update.wait_for(60s), std::future_status::ready) << "the wait outlived the closing";
  EXPECT_ANY_THROW(update.get());
  EXPECT_EQ(busy.getTimes(dl).size(), 1u);
}

// In a whole run, the window says that the mirrors are busy and when the next try is, then
// goes back to the run's own text once the wait is over.
TEST_F(BusyMirrorTest, TheStatusLineSaysWhenTheNextTryIs) {
  RangeMirror busy(content_.path() / "mirror");
  trust(busy.server());
  Json manifest = Json::object();
  manifest["data/run.pak"] = publish("data/run.pak", 40);
  busy.setRule(manifest["data/run.pak"]["dl"].get<std::string>(), busyOnce(429, "1"));
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({busy.url()});
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  LauncherToGuiQueue output;
  PatcherOptions options;
  options.maxThreads = 1;
  Patcher patcher(output, options);
  output.drain();
  // The worker's progress reports drain the queue as files finish; keep every status as it
  // comes instead.
  std::vector<std::string> statuses;
  auto run = std::async(std::launch::async, [&patcher] { patcher.run(); });
  while (run.wait_for(5ms) != std::future_status::ready) {
    while (auto message = output.tryGet()) {
      if (message->code == LAUNCHER_STATUS) statuses.push_back(message->textAt(0));
    }
  }
  run.get();
  while (auto message = output.tryGet()) {
    if (message->code == LAUNCHER_STATUS) statuses.push_back(message->textAt(0));
  }

  expectInstalled("data/run.pak", 40);
  EXPECT_EQ(patcher.filesFailed(), 0u);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].rfind("The download servers are busy right now. Trying again at ", 0), 0u)
      << statuses[0];
  EXPECT_EQ(statuses[1], texts::GUI_CheckingForUpdates);
}

}  // namespace
}  // namespace fzw
