// Closing the window is final: the process ends promptly whatever the mirrors do, nothing is
// torn, no login is sent afterwards; and one launcher runs per game folder.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <thread>

#include "faulty_mirror.h"
#include "launcher_test_fixture.h"

namespace fzw::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Allowed = std::map<std::string, std::set<std::string>>;

// Far beyond the 3 s the process takes at most, yet far below what a mirror dripping one byte
// every 19 s would keep it alive for.
constexpr std::chrono::seconds kExitBound{15};
constexpr int kCloseRaces = 12;

class ClosingTest : public LauncherTest {
 protected:
  // Release one with the engine missing, which the run must then download whole. Returns what
  // each file may hold after a run that was cut short: what it holds now, or its newest content.
  Allowed releaseOneWithoutTheEngine() {
    fs::remove_all(gameFolder_);
    installRelease(releaseOne(), gameFolder_);
    fs::remove(gameFolder_ / "FZWEngine");
    Allowed allowed;
    for (const auto& [name, entry] : tree_.manifest()) {
      auto old = releaseOne().find(name);
      const bool present = old != releaseOne().end() && name != "FZWEngine";
      allowed[name] = {entry.hash, present ? sha1Hex(old->second.content) : std::string()};
    }
    return allowed;
  }

  std::vector<std::string> loginsSince(std::size_t mark) const {
    std::vector<std::string> logins;
    for (const auto& line : backend_->logLinesSince(mark)) {
      if (line.find("POST /api/login") != std::string::npos) logins.push_back(line);
    }
    return logins;
  }

  // A mirror of faults as the only mirror, so that the test decides when the run can end.
  FaultyMirror& useFaultyMirror() {
    faulty_ = std::make_unique<FaultyMirror>(tree_.mirrorRoot());
    trustAlso(faulty_->caFile());
    tree_.setMirrors({faulty_->url()});
    return *faulty_;
  }

  std::unique_ptr<FaultyMirror> faulty_;
};

TEST_F(ClosingTest, WindowClosedWhileAMirrorDripsEndsTheProcessAtOnceAndTearsNothing) {
  serve({&releaseOne(), &releaseTwo()});
  FaultyMirror& mirror = useFaultyMirror();
  const Manifest manifest = tree_.manifest();
  const auto patchOf = [&](const std::string& name) {
    return manifest.at(name).patchByFrom.at(sha1Hex(releaseOne().at(name).content));
  };
  mirror.setFault(manifest.at("FZWEngine").download, MirrorFault::Drip);
  mirror.setFault(patchOf("data/world.pak"), MirrorFault::Drip);
  const Allowed allowed = releaseOneWithoutTheEngine();

  const std::size_t mark = backend_->logMark();
  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  ASSERT_TRUE(mirror.waitForFaults(2, std::chrono::seconds(60))) << launcher->standardError();

  launcher->clickClose();
  const auto closed = std::chrono::steady_clock::now();
  const std::optional<int> status = launcher->waitForExit(kExitBound);
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - closed);
  ASSERT_EQ(status, 0) << "the process outlived its window; " << launcher->standardError();
  std::cout << "closed during a dripping download: the process ended " << took.count()
            << " ms after the click" << std::endl;
  EXPECT_TRUE(loginsSince(mark).empty());
  expectOnlyAllowedContents(allowed, "closed during the run");

  // The next run heals the rest.
  mirror.heal();
  auto next = startLauncher();
  logIn(*next, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*next, EngineExit::Done);
  ASSERT_TRUE(next->waitForShown());
  expectGameUpToDate();
}

// The run's last transfer is held open by the mirror; the window closes, and the mirror lets
// the transfer end at a random moment right after: the pool finishes in the instant of the
// close. Whatever wins, no login may follow.
TEST_F(ClosingTest, WindowClosedAsThePatchRunEndsNeverLogsIn) {
  serve({&releaseOne(), &releaseTwo()});
  FaultyMirror& mirror = useFaultyMirror();
  mirror.setFault(tree_.manifest().at("FZWEngine").download, MirrorFault::Hold);
  const unsigned seed = std::random_device{}();
  std::cout << "close races: random seed " << seed << std::endl;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> releaseDelay(0, 40);

  for (int race = 1; race <= kCloseRaces; ++race) {
    const Allowed allowed = releaseOneWithoutTheEngine();
    const std::size_t mark = backend_->logMark();
    auto launcher = startLauncher();
    logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
    ASSERT_TRUE(mirror.waitForFaults(race, std::chrono::seconds(60))) << launcher->standardError();
    launcher->clickClose();
    // The window has begun to close before it leaves the screen, so from here on the close
    // comes first; the transfer ends a moment later, racing the close's own cut.
    ASSERT_TRUE(launcher->waitForHidden(std::chrono::seconds(30)));
    const int delay = releaseDelay(random);
    std::this_thread::sleep_for(milliseconds(delay));
    mirror.release();
    const std::string when = "race " + std::to_string(race) + ", released " +
                             std::to_string(delay) + " ms after the window went";
    ASSERT_EQ(launcher->waitForExit(kExitBound), 0) << when;
    EXPECT_TRUE(loginsSince(mark).empty()) << when;
    expectOnlyAllowedContents(allowed, when);
    if (HasFailure()) break;
  }
}

TEST_F(ClosingTest, SecondStartForTheSameFolderBringsTheFirstWindowForward) {
  installRelease(releaseTwo(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  auto first = startLauncher();
  logIn(*first, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*first, EngineExit::Done);
  ASSERT_TRUE(first->waitForShown());
  // A launcher for another game folder runs beside it, its window over the first one.
  const fs::path otherFolder = root_ / "other-game";
  installRelease(releaseTwo(), otherFolder);
  auto other = startLauncher(otherFolder);
  const std::vector<std::string> windows = {first->window(), other->window()};
  ASSERT_TRUE(world().driver.waitForTopmost(other->window(), windows, std::chrono::seconds(30)));
  const std::size_t manifests = backend_->logLinesWith("GET /content/patchmanifest.txt").size();
  const std::size_t mirrorLists = backend_->logLinesWith("GET /api/mirrors").size();

  auto second = startLauncherProcess(launcherSetup(), root_ / "second.out");
  EXPECT_EQ(second->waitForExit(std::chrono::seconds(60)), 0)
      << test::readFile(root_ / "second.out");
  EXPECT_TRUE(world().driver.waitForTopmost(first->window(), windows, std::chrono::seconds(30)))
      << "the first launcher's window did not come forward";
  EXPECT_EQ(backend_->logLinesWith("GET /content/patchmanifest.txt").size(), manifests);
  EXPECT_EQ(backend_->logLinesWith("GET /api/mirrors").size(), mirrorLists);
  EXPECT_TRUE(first->process().running());
  EXPECT_TRUE(other->process().running());
}

TEST_F(ClosingTest, AfterTheLauncherIsKilledANewStartRunsNormally) {
  installRelease(releaseOne(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  {
    auto killed = startLauncher();
    killed->process().killGroup();
    ++figures().launcherKills;
  }
  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  expectGameUpToDate();
}

}  // namespace
}  // namespace fzw::e2e
