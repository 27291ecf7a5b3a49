#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lock files and sockets go to the temporary folder, which each case has of its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  test::TempDir temp_{"fzw-instance-"};
  test::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
  test::TempDir games_{"fzw-games-"};

  fs::path folder(const std::string& name) const {
    fs::create_directories(games_ / name);
    return games_ / name;
  }

  // Runs the event loop until `done`, or fails the test after a generous bound.
  static void serveUntil(const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no answer";
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }

  // Asks the holder of `folder`'s lock from another thread, as a second start would.
  bool askFromAnotherStart(const fs::path& gameFolder, std::chrono::milliseconds limit) {
    std::atomic<bool> done{false}, answered{false};
    std::thread second([&] {
      SingleInstance later(gameFolder);
      answered = later.askHolderToShowItself(limit);
      done = true;
    });
    serveUntil(done);
    second.join();
    return answered;
  }
};

TEST_F(SingleInstanceTest, OneLauncherPerFolderHoweverItIsSpelled) {
  SingleInstance first(folder("one"));
  ASSERT_TRUE(first.claim());
  SingleInstance sameFolder(games_ / "one" / ".." / "one" / "");
  EXPECT_EQ(sameFolder.lockPath(), first.lockPath());
  EXPECT_FALSE(sameFolder.claim(300ms));
  SingleInstance otherFolder(folder("two"));
  EXPECT_NE(otherFolder.lockPath(), first.lockPath());
  EXPECT_TRUE(otherFolder.claim());

  first.release();
  EXPECT_FALSE(fs::exists(first.lockPath().toStdString()));
  EXPECT_TRUE(sameFolder.claim());
}

pid_t deadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// What a lock file may hold when nobody holds the lock any more.
struct Abandoned {
  const char* label;
  std::string (*content)();
  bool written2sAgo;
};

const Abandoned kAbandoned[] = {
    {"LeftByAKilledLauncher",
     [] { return std::to_string(deadProcess()) + "\nfizzwick-launcher\n\n"; }, false},
    // A live process that holds no lock: the process id has been reused, say.
    {"NamingALiveProcess", [] { return std::to_string(getpid()) + "\nfizzwick-launcher\n\n"; },
     true},
    {"Damaged", [] { return std::string("\x01\xff garbage"); }, true},
    {"Empty", [] { return std::string(); }, true},
    {"DamagedJustNow", [] { return std::string("garbage"); }, false},
};

class AbandonedLockTest : public SingleInstanceTest,
                          public ::testing::WithParamInterface<Abandoned> {};

TEST_P(AbandonedLockTest, IsTakenOver) {
  SingleInstance instance(folder("game"));
  const fs::path lockFile = instance.lockPath().toStdString();
  test::writeFile(lockFile, GetParam().content());
  if (GetParam().written2sAgo) {
    fs::last_write_time(lockFile, fs::file_time_type::clock::now() - 2s);
  }
  EXPECT_TRUE(instance.claim(30s));
  SingleInstance second(folder("game"));
  EXPECT_FALSE(second.claim()) << "the lock taken over is held";
}

INSTANTIATE_TEST_SUITE_P(Locks, AbandonedLockTest, ::testing::ValuesIn(kAbandoned),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SingleInstanceTest, ALaterStartMakesTheHolderShowItsWindow) {
  SingleInstance holder(folder("game"));
  ASSERT_TRUE(holder.claim());
  int shown = 0;
  ASSERT_TRUE(holder.listen([&shown] { ++shown; }));
  EXPECT_TRUE(askFromAnotherStart(folder("game"), 30s));
  EXPECT_EQ(shown, 1);

  // A holder that no longer listens (it is closing) cannot be reached.
  holder.stopListening();
  EXPECT_FALSE(askFromAnotherStart(folder("game"), 1s));
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadLauncherIsReplaced) {
  SingleInstance holder(folder("game"));
  ASSERT_TRUE(holder.claim());
  test::writeFile(QDir::temp().filePath(holder.serverName()).toStdString(), "left over");
  int shown = 0;
  ASSERT_TRUE(holder.listen([&shown] { ++shown; }));
  EXPECT_TRUE(askFromAnotherStart(folder("game"), 30s));
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace fzw

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
