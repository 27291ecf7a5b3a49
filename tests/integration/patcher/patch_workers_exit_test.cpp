#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/process_closing.h"
#include "integration/patcher/file_read_watch.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "net/transport_error.h"
#include "patcher/patcher.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TlsTestConnection;

// Closing the window cuts a run's transfers short, leaves the files it has not reached alone,
// and no run starts its workers afterwards. Closing is for good in a process, so this is its own
// test program; each case resets it.
class PatchWorkersExitTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  PatchWorkersExitTest() { ProcessClosing::resetForTesting(); }
  ~PatchWorkersExitTest() override { ProcessClosing::resetForTesting(); }

  // A mirror that drips each download, one byte every `gap`, never slow enough to trip the
  // wait limit.
  void dripDownloads(std::chrono::milliseconds gap) {
    faulty_.setHandler([this, gap](TlsTestConnection& c) {
      while (auto request = c.readRequest(5s)) {
        const std::string name = request->path().substr(request->path().rfind('/') + 1);
        const std::string body =
            test::readFile(tree_.downloadPath(name.substr(0, name.size() - 4)));
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        if (request->method == "HEAD") continue;
        for (char byte : body) {
          if (!c.send(std::string(1, byte)) || !c.stall(gap)) return;
        }
      }
    });
  }
};

TEST_F(PatchWorkersExitTest, ClosingCutsTheTransfersAndLeavesEveryFileAsItWas) {
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
    manifest[name] = tree_.publish(name, std::string("new content of ") + name);
  }
  tree_.writeManifest(manifest);
  dripDownloads(500ms);
  tree_.writeMirrorList({faultyMirror()});
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  test::writeFile(game_ / "second.bin", "old content");

  LauncherToGuiQueue output;
  // One worker: the second and third file have not been started when the window closes.
  Patcher patcher(output, PatcherOptions{std::chrono::seconds(20), 1});
  std::atomic<bool> runEnded{false};
  std::thread launcherThread([&] {
    patcher.run();
    runEnded = true;
  });
  ASSERT_TRUE(faulty_.waitForRequests(4));  // three HEAD requests, then the first download
  ASSERT_FALSE(runEnded.load());

  const auto closed = std::chrono::steady_clock::now();
  ProcessClosing::begin();
  EXPECT_TRUE(waitForPatchWorkers(30s));
  const auto took = std::chrono::steady_clock::now() - closed;
  launcherThread.join();
  // The drip would have taken many seconds more; the wait limit is 20 s.
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(fs::exists(game_ / "first.bin"));
  EXPECT_EQ(game_.read("second.bin"), "old content");
  EXPECT_FALSE(fs::exists(game_ / "third.bin"));
  EXPECT_EQ(faulty_.requests().size(), 4u) << "a file not yet started was started";
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(game_.path())) entries += !entry.is_directory();
  EXPECT_EQ(entries, 1u) << "something staged reached the game folder";

  // A run built afterwards updates nothing: its requests fail at once.
  EXPECT_THROW(Patcher(output, PatcherOptions{std::chrono::seconds(20), 1}), TransportError);
}

// Closing the window while the run is being built ends the hashing in the middle of a file (a
// sparse file of 64 GiB, which takes far longer to hash than the bound) and the HEAD pass that
// waits on it: the file is asked at no mirror before its digest says it needs work.
TEST_F(PatchWorkersExitTest, ClosingWhileTheFilesAreHashedCutsTheHashingShort) {
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  manifest["huge.pak"] = tree_.publish("huge.pak", "the new, small content");
  tree_.writeManifest(manifest);
  // The mirror reads the HEAD requests and never answers them.
  faulty_.setHandler([](TlsTestConnection& c) {
    while (c.readRequest(30s)) {
    }
  });
  tree_.writeMirrorList({faultyMirror()});
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  test::writeFile(game_ / "huge.pak", "");
  fs::resize_file(game_ / "huge.pak", std::uintmax_t{64} << 30);
  test::FileReadWatch watch(game_.path());

  LauncherToGuiQueue output;
  auto building = std::async(std::launch::async, [&output] {
    Patcher patcher(output, PatcherOptions{std::chrono::seconds(20), 2});
  });
  ASSERT_TRUE(watch.waitForOpen("huge.pak", 30s)) << "the file was not hashed";

  const auto closed = std::chrono::steady_clock::now();
  ProcessClosing::begin();
  ASSERT_EQ(building.wait_for(60s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_THROW(building.get(), TransportError);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(faulty_.requests().empty());
}

TEST_F(PatchWorkersExitTest, ARunWhoseWorkersHaveNotStartedStartsNone) {
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  manifest["late.bin"] = tree_.publish("late.bin", "content");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());

  LauncherToGuiQueue output;
  Patcher late(output, PatcherOptions{std::chrono::seconds(20), 2});
  ProcessClosing::begin();
  EXPECT_TRUE(waitForPatchWorkers(30s));
  late.run();
  EXPECT_FALSE(fs::exists(game_ / "late.bin"));
  EXPECT_TRUE(
      log_.contains(LogLevel::Info, "Patcher", "The launcher is closing; no file is updated."));
}

}  // namespace
}  // namespace fzw
