#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "patcher/patcher.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TlsTestConnection;

// The process ends only after a run's workers have finished their file updates, and a run
// that has not started its workers by then does not start them. Closing is for good, so this
// is its own test program.
class PatchWorkersExitTest : public test::MirrorFixture, public ::testing::Test {};

TEST_F(PatchWorkersExitTest, ClosingWaitsForTheRunningUpdatesAndStartsNoNewOnes) {
  const std::string content = "slowly delivered content";
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  manifest["slow.bin"] = tree_.publish("slow.bin", content);
  tree_.writeManifest(manifest);
  const std::string body = test::readFile(tree_.downloadPath("slow.bin"));
  // A mirror that takes its time with the download, byte by byte.
  faulty_.setHandler([body](TlsTestConnection& c) {
    while (auto request = c.readRequest(5s)) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      if (request->method == "HEAD") continue;
      for (char byte : body) {
        c.stall(20ms);
        c.send(std::string(1, byte));
      }
    }
  });
  tree_.writeMirrorList({faultyMirror()});
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());

  LauncherToGuiQueue output;
  Patcher patcher(output, PatcherOptions{std::chrono::seconds(2), 2});
  std::atomic<bool> runEnded{false};
  std::thread launcherThread([&] {
    patcher.run();
    runEnded = true;
  });
  // Wait until the download is under way, then close.
  ASSERT_TRUE(faulty_.waitForRequests(2));
  ASSERT_FALSE(runEnded.load());
  waitForPatchWorkers();
  EXPECT_EQ(game_.read("slow.bin"), content);  // the update finished before closing returned
  launcherThread.join();

  // A run built afterwards updates nothing.
  fs::remove(game_ / "slow.bin");
  Patcher late(output, PatcherOptions{std::chrono::seconds(2), 2});
  late.run();
  EXPECT_FALSE(fs::exists(game_ / "slow.bin"));
  EXPECT_TRUE(
      log_.contains(LogLevel::Info, "Patcher", "The launcher is closing; no file is updated."));
}

}  // namespace
}  // namespace fzw
