// Faults the game folder must survive: the launcher (or a patch run) killed at random points,
// a mirror that stalls, cuts bodies or serves wrong bytes, a full disk, a damaged .users file.
// After each, every game file is compared with the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "faulty_mirror.h"
#include "launcher_test_fixture.h"
#include "users_file.h"

namespace fzw::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Allowed = std::map<std::string, std::set<std::string>>;

constexpr int kDriverKills = 50;
constexpr int kLauncherKills = 4;

class FaultSurvivalTest : public LauncherTest {
 protected:
  // Lays release one down again, each file lost with the given chance. Returns what each file
  // may hold after a run that was cut short: what it holds now, or its newest content.
  Allowed resetToReleaseOne(std::mt19937& random, double lossChance,
                            const std::set<std::string>& alwaysLost = {}) {
    fs::remove_all(gameFolder_);
    installRelease(releaseOne(), gameFolder_);
    std::bernoulli_distribution lost(lossChance);
    Allowed allowed;
    for (const auto& [name, entry] : tree_.manifest()) {
      auto old = releaseOne().find(name);
      const bool present = old != releaseOne().end() && !lost(random) && !alwaysLost.count(name);
      if (!present) fs::remove(gameFolder_ / name);
      allowed[name] = {entry.hash, present ? sha1Hex(old->second.content) : std::string()};
    }
    return allowed;
  }

  // Whether a cut run had brought some, but not all, of the files that needed work to their
  // newest content: the kill landed in the middle of the updates.
  bool cutMidway(const Allowed& allowed) {
    int needed = 0, done = 0;
    for (const auto& [name, digests] : allowed) {
      if (digests.size() < 2) continue;  // already up to date before the run
      ++needed;
      std::error_code error;
      const fs::path file = gameFolder_ / name;
      done +=
          fs::is_regular_file(file, error) && fileSha1Hex(file) == tree_.manifest().at(name).hash;
    }
    return done > 0 && done < needed;
  }

  std::size_t filesIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      count += entry.is_regular_file();
    }
    return count;
  }

  static unsigned seedOf(const char* what) {
    const unsigned seed = std::random_device{}();
    std::cout << what << ": random seed " << seed << std::endl;
    return seed;
  }
};

TEST_F(FaultSurvivalTest, PatchRunKilledAtRandomPointsNeverTearsAFile) {
  serve({&releaseOne(), &releaseTwo()});
  std::mt19937 random(seedOf("patch run kills"));

  // An uncut run from release one tells how long a run lasts.
  resetToReleaseOne(random, 0.0);
  const auto started = std::chrono::steady_clock::now();
  auto calibration = startPatchDriver(root_ / "driver.log");
  ASSERT_EQ(calibration->waitForExit(std::chrono::seconds(120)), 0)
      << test::readFile(root_ / "driver.log");
  const auto runTime =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  expectGameUpToDate();

  int kills = 0, midway = 0;
  for (int attempt = 0; kills < kDriverKills && attempt < 4 * kDriverKills; ++attempt) {
    const Allowed allowed = resetToReleaseOne(random, 0.25);
    auto driver = startPatchDriver(root_ / "driver.log");
    const milliseconds killAt(std::uniform_int_distribution<long>(0, runTime.count())(random));
    std::this_thread::sleep_for(killAt);
    if (!driver->running()) continue;  // it finished first: no kill this time
    driver->killGroup();
    ++kills;
    ++figures().driverKills;
    const std::string when = "killed after " + std::to_string(killAt.count()) + " ms";
    expectOnlyAllowedContents(allowed, when);
    midway += cutMidway(allowed);

    auto next = startPatchDriver(root_ / "driver.log");
    EXPECT_EQ(next->waitForExit(std::chrono::seconds(120)), 0) << "the run after a kill";
    const FolderCheck healed = countedCheck(checkUpToDate(gameFolder_, tree_.manifest()));
    EXPECT_TRUE(healed.faults.empty()) << "after the run that followed a kill " << when << ": "
                                       << ::testing::PrintToString(healed.faults);
    if (HasFailure()) break;
  }
  EXPECT_EQ(kills, kDriverKills) << "runs of " << runTime.count() << " ms ended before the kill";
  std::cout << "a whole run took " << runTime.count() << " ms; " << midway << " of " << kills
            << " kills cut a run between its file updates; killed runs left "
            << filesIn(tempFolder_) << " temporary files in the temporary folder" << std::endl;
}

TEST_F(FaultSurvivalTest, LauncherKilledDuringItsPatchRunNeverTearsAFile) {
  serve({&releaseOne(), &releaseTwo()});
  // The backend alone, slowed down, and the slow file always to be downloaded again: the run
  // lasts well over a second and a half, so that a kill in that time cuts it anywhere.
  tree_.setMirrors({"/content/"});
  constexpr std::uintmax_t kRate = 500000;
  backend_->control("rate?bytesPerSecond=" + std::to_string(kRate));
  std::mt19937 random(seedOf("launcher kills"));
  // The slow file's download starts after the manifest and cannot end before its compressed
  // size has passed at that rate, however fast the machine: a kill within this window always
  // lands before the login.
  const std::uintmax_t slowBytes =
      fs::file_size(tree_.mirrorRoot() / tree_.manifest().at(slow_file::kName).download);
  const milliseconds killWindow(std::min<std::uintmax_t>(1200, slowBytes * 1000 / kRate));
  ASSERT_GT(killWindow.count(), 100) << "the slow file is too small to be cut at random";

  int midway = 0;
  for (int kill = 0; kill < kLauncherKills; ++kill) {
    const Allowed allowed = resetToReleaseOne(random, 0.5, {slow_file::kName});
    const std::size_t logMark = backend_->logMark();
    const std::size_t manifestsBefore =
        backend_->logLinesWith("GET /content/patchmanifest.txt").size();
    auto launcher = startLauncher();
    logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
    ASSERT_TRUE(backend_->waitForLog("GET /content/patchmanifest.txt", manifestsBefore + 1,
                                     std::chrono::seconds(60)));
    std::this_thread::sleep_for(
        milliseconds(std::uniform_int_distribution<long>(0, killWindow.count())(random)));
    launcher->process().killGroup();
    ++figures().launcherKills;
    // The kill hit the patch run: the login had not been sent yet.
    for (const auto& line : backend_->logLinesSince(logMark)) {
      EXPECT_EQ(line.find("POST /api/login"), std::string::npos) << "killed after the patch run";
    }
    expectOnlyAllowedContents(allowed, "launcher killed in run " + std::to_string(kill + 1));
    midway += cutMidway(allowed);
  }
  std::cout << midway << " of " << kLauncherKills
            << " launcher kills cut the patch run between its file updates" << std::endl;

  backend_->control("rate?bytesPerSecond=0");
  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  expectGameUpToDate();
  EXPECT_TRUE(strayFiles(gameFolder_, tree_.manifest()).empty());
}

TEST_F(FaultSurvivalTest, WindowClosedDuringThePatchRunGoesAtOnceAndTearsNothing) {
  serve({&releaseOne(), &releaseTwo()});
  tree_.setMirrors({"/content/"});
  backend_->control("rate?bytesPerSecond=500000");
  std::mt19937 random;  // nothing is lost at random here
  const Allowed allowed = resetToReleaseOne(random, 0.0, {slow_file::kName});

  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  ASSERT_TRUE(backend_->waitForLog("GET /content/files/", 1, std::chrono::seconds(60)) ||
              backend_->waitForLog("GET /content/patches/", 1, std::chrono::seconds(1)));
  // The slow file's download (its compressed copy alone takes well over a second at this rate)
  // is under way when the player closes the window: it is cut short, not finished.
  launcher->clickClose();
  EXPECT_TRUE(launcher->waitForHidden(std::chrono::seconds(30)));
  EXPECT_EQ(launcher->waitForExit(std::chrono::seconds(15)), 0);
  expectOnlyAllowedContents(allowed, "window closed during the run");
  EXPECT_TRUE(backend_->logLinesWith("POST /api/login").empty());

  backend_->control("rate?bytesPerSecond=0");
  auto next = startLauncher();
  logIn(*next, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*next, EngineExit::Done);
  ASSERT_TRUE(next->waitForShown());
  expectGameUpToDate();
}

TEST_F(FaultSurvivalTest, FaultyMirrorCostsNothingTheNextMirrorHasAndTheGameStarts) {
  installRelease(releaseOne(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  FaultyMirror faulty(tree_.mirrorRoot());
  trustAlso(faulty.caFile());
  tree_.setMirrors({faulty.url(), nginx_->url("/content/")});
  const Manifest manifest = tree_.manifest();
  auto patchOf = [&](const std::string& name) {
    return manifest.at(name).patchByFrom.at(sha1Hex(releaseOne().at(name).content));
  };
  // None of these faults costs the mirror its place in the list, so the outcome is the same
  // whichever worker meets which fault first: a wrong whole file comes from the next mirror, and
  // a patch that is wrong, broken, cut or stalled is replaced by the whole file.
  faulty.setFault(manifest.at("data/new_area.pak").download, MirrorFault::WrongBytes);
  faulty.setFault(patchOf("data/small/piece0.dat"), MirrorFault::NotBzip2);
  faulty.setFault(patchOf("data/small/piece2.dat"), MirrorFault::CutBody);
  faulty.setFault(patchOf("data/small/piece4.dat"), MirrorFault::WrongBytes);
  faulty.setFault(patchOf("data/world.pak"), MirrorFault::Stall);

  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  figures().faultsInjected += faulty.faultsServed();
  EXPECT_EQ(faulty.faultsServed(), 5);
  expectGameUpToDate();
  EXPECT_NE(launcher->standardError().find("Patch hash mismatch"), std::string::npos)
      << launcher->standardError();
}

// Waits until the launcher has printed `text` on its standard output.
bool waitForOutput(const LauncherSession& launcher, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    if (launcher.standardOutput().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class Unmount {
 public:
  explicit Unmount(fs::path folder) : folder_(std::move(folder)) {}
  // Lazily, should anything still hold the folder open, so that no mount outlives the test.
  ~Unmount() {
    if (runProgram({"umount", folder_.string()}).status != 0) {
      runProgram({"umount", "--lazy", folder_.string()});
    }
  }

 private:
  fs::path folder_;
};

TEST_F(FaultSurvivalTest, FullDiskStartsNoTransferAndNoGameUntilThereIsRoom) {
  serve({&releaseOne(), &releaseTwo()});
  // Room for release one and a little more: not for the patched world file.
  std::uintmax_t room = 256 * 1024;
  for (const auto& [name, file] : releaseOne()) room += (file.content.size() + 4095) / 4096 * 4096;
  const auto mounted =
      runProgram({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(room / 1024) + "k",
                  "fzw-e2e-full", gameFolder_.string()});
  if (mounted.status != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs as the game folder (this needs root): "
                 << mounted.output;
  }
  Unmount unmount(gameFolder_);
  installRelease(releaseOne(), gameFolder_);
  Allowed allowed;
  for (const auto& [name, entry] : tree_.manifest()) {
    auto old = releaseOne().find(name);
    allowed[name] = {entry.hash, old == releaseOne().end() ? "" : sha1Hex(old->second.content)};
  }

  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  // The update cannot fit: no transfer starts, no login goes out and the game does not start;
  // the player is told how much room is missing and may try again.
  const std::string refusal = "Patching failed: Not enough free space on " + gameFolder_.string();
  EXPECT_TRUE(waitForOutput(*launcher, refusal)) << launcher->standardOutput();
  expectOnlyAllowedContents(allowed, "on a full disk");
  EXPECT_EQ(fileSha1Hex(gameFolder_ / "data/world.pak"),
            sha1Hex(releaseOne().at("data/world.pak").content));
  EXPECT_TRUE(backend_->logLinesWith("POST /api/login").empty());
  EXPECT_TRUE(backend_->logLinesWith("GET /content/files/").empty());
  EXPECT_TRUE(backend_->logLinesWith("GET /content/patches/").empty());
  EXPECT_TRUE(engineRecords().empty());

  // Once there is room again, the next run completes.
  ASSERT_EQ(runProgram({"mount", "-o", "remount,size=64m", gameFolder_.string()}).status, 0);
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  expectGameUpToDate();
}

// Ways the .users file can be found damaged between two runs.
struct Damage {
  const char* name;
  std::string (*bytes)(const fs::path& scratch);
};

std::string xzOf(const std::string& text, const fs::path& scratch) {
  test::writeFile(scratch / "plain", text);
  return runChecked({"xz", "--compress", "--stdout", (scratch / "plain").string()});
}

const Damage kDamages[] = {
    {"RandomBytes", [](const fs::path&) { return randomBytes(300, 99); }},
    {"CutCompressedStream",
     [](const fs::path& scratch) {
       const std::string whole = xzOf("[3, 0, {\"wren\": \"pbbxvr\", \"moth\": null}]", scratch);
       return whole.substr(0, whole.size() / 2);
     }},
    {"CompressedTextOfAnotherShape",
     [](const fs::path& scratch) {
       return xzOf("{\"accounts\": [\"wren\"], \"selected\": \"x\"}", scratch);
     }},
};

class DamagedUsersFileTest : public FaultSurvivalTest,
                             public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedUsersFileTest, LauncherStartsAndSavesTheAccountAgain) {
  installRelease(releaseTwo(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  test::writeFile(gameFolder_ / ".users", GetParam().bytes(root_.path()));

  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword, /*rememberMe=*/true);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  ASSERT_TRUE(waitForEngineRecords(1));

  const UsersFile users = UsersFile::read(gameFolder_ / ".users");
  const auto* cookie = users.cookieOf(accounts::kPlain);
  ASSERT_NE(cookie, nullptr);
  ASSERT_TRUE(cookie->has_value());
  EXPECT_EQ(sha256Hex(**cookie), engineRecords()[0].playCookieSha256);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedUsersFileTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fzw::e2e
