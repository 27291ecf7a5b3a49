/*
 * Checks that one launcher at a time holds a game folder, that an abandoned lock is taken over,
 * and that a later start can make the holder show its window. The asking side runs in a second
 * thread while the test's own thread keeps the Qt event loop going, which is why main() creates a
 * QCoreApplication. Further cases put unsuitable folders where the lock and socket belong, or act
 * as another user when run as root, to check who can get at them.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lock files and sockets go to the user's private folder under the temporary folder, which each
// case has of its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // The order of these members matters: tmpdir_ takes its value from temp_, so temp_ has to be
  // declared first, and it is destroyed after tmpdir_.
  test::TempDir temp_{"fzw-instance-"};
  test::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
  test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
  test::TempDir games_{"fzw-games-"};

  // For effective user id 1000 this is fizzwick-launcher-1000 in temp_. It must match the name
  // SingleInstance uses, since PlantedFolderTest puts things at this path beforehand.
  fs::path privateFolder() const {
    return temp_ / ("fizzwick-launcher-" + std::to_string(geteuid()));
  }

  // An existing folder is no error here, so two calls with the same name give the same path. That
  // is how the tests let two instances compete for one folder.
  fs::path folder(const std::string& name) const {
    fs::create_directories(games_ / name);
    return games_ / name;
  }

  // Runs the event loop until `done`, or fails the test after a generous bound.
  static void serveUntil(const std::atomic<bool>& done) {
    // The 60 s exceed the longest limit the tests pass for an answer, 30 s, so the asking side
    // should give up first. A failed ASSERT_LT leaves only this function, and the caller still
    // joins its thread.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no answer";
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }

  // Asks the holder of `folder`'s lock from another thread, as a second start would.
  bool askFromAnotherStart(const fs::path& gameFolder, std::chrono::milliseconds limit) {
    // The holder lives in the calling thread and needs its event loop to answer, so a blocking
    // question asked from that thread would hold up its own reply. done is set last, so answered
    // is final once serveUntil() sees it.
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
  // The path goes out of "one" and back in, and ends with a slash. It names the same folder, so it
  // has to lead to the same lock path.
  SingleInstance sameFolder(games_ / "one" / ".." / "one" / "");
  EXPECT_EQ(sameFolder.lockPath(), first.lockPath());
  EXPECT_FALSE(sameFolder.claim(300ms));
  SingleInstance otherFolder(folder("two"));
  EXPECT_NE(otherFolder.lockPath(), first.lockPath());
  EXPECT_TRUE(otherFolder.claim());

  // Releasing removes the lock file, and the instance refused above can then claim the folder.
  first.release();
  EXPECT_FALSE(fs::exists(first.lockPath().toStdString()));
  EXPECT_TRUE(sameFolder.claim());
}

// waitpid() reaps the child, so its id no longer belongs even to a zombie process. _exit() keeps
// the child from running the test program's exit handlers or flushing its copied buffers.
pid_t deadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// What a lock file may hold when nobody holds the lock any more.
struct Abandoned {
  const char* label;
  // A function and not a string, so that the fork and the process id are taken when the test runs
  // and not while static objects are set up.
  std::string (*content)();
  // Whether the file's modification time is set back by two seconds, so that it does not look
  // freshly written.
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
  // The instance comes first because it supplies the lock path, and its private folder must exist
  // before the file can be written there.
  SingleInstance instance(folder("game"));
  const fs::path lockFile = instance.lockPath().toStdString();
  test::writeFile(lockFile, GetParam().content());
  if (GetParam().written2sAgo) {
    fs::last_write_time(lockFile, fs::file_time_type::clock::now() - 2s);
  }
  EXPECT_TRUE(instance.claim(30s));
  // Taking over must leave a real lock behind, so a second instance for the same folder has to
  // fail.
  SingleInstance second(folder("game"));
  EXPECT_FALSE(second.claim()) << "the lock taken over is held";
}

// The label becomes part of the test name, so it must be unique and made of letters and digits.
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
  // The lock is still held at this point, so holding it is not enough: without a listener the
  // question fails and the count stays at 1.
  EXPECT_FALSE(askFromAnotherStart(folder("game"), 1s));
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadLauncherIsReplaced) {
  SingleInstance holder(folder("game"));
  ASSERT_TRUE(holder.claim());
  // A plain file at the socket's path is enough for the test, because binding a Unix socket fails
  // if anything exists there. listen() has to clear the path first, and it does so here as the
  // holder of the lock.
  test::writeFile(holder.serverName().toStdString(), "left over");
  int shown = 0;
  ASSERT_TRUE(holder.listen([&shown] { ++shown; }));
  EXPECT_TRUE(askFromAnotherStart(folder("game"), 30s));
  EXPECT_EQ(shown, 1);
}

// ---- where the lock and the socket live -------------------------------------------------------

TEST_F(SingleInstanceTest, LockAndSocketLiveInThePrivateFolderItMakes) {
  SingleInstance instance(folder("game"));
  ASSERT_TRUE(instance.guarded());
  EXPECT_EQ(fs::path(instance.lockPath().toStdString()).parent_path(), privateFolder());
  EXPECT_EQ(fs::path(instance.serverName().toStdString()).parent_path(), privateFolder());
  struct stat status {};
  // lstat() does not follow links, so a link to a proper folder would fail the check below. The
  // folder is already expected here, before claim() is called.
  ASSERT_EQ(lstat(privateFolder().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_TRUE(instance.claim());
  EXPECT_TRUE(fs::exists(instance.lockPath().toStdString()));
}

TEST_F(SingleInstanceTest, APrivateRuntimeFolderIsUsedAndAnOpenOneIsPassedOver) {
  test::TempDir runtime("fzw-runtime-");
  fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  {
    // Set only within this block; the second half of the test sets the variable again for the same
    // folder with open permissions.
    test::ScopedEnv privateRuntime("XDG_RUNTIME_DIR", runtime.path().c_str());
    SingleInstance instance(folder("game"));
    EXPECT_EQ(fs::path(instance.lockPath().toStdString()).parent_path(), runtime.path());
    EXPECT_EQ(fs::path(instance.serverName().toStdString()).parent_path(), runtime.path());
  }
  // The folder now has mode 0777, and the instance must fall back to the private folder under
  // TMPDIR.
  fs::permissions(runtime.path(), fs::perms::all, fs::perm_options::replace);
  test::ScopedEnv openRuntime("XDG_RUNTIME_DIR", runtime.path().c_str());
  SingleInstance instance(folder("game"));
  EXPECT_EQ(fs::path(instance.lockPath().toStdString()).parent_path(), privateFolder());
}

// What another local user may have left where the private folder is to be made. None of them is
// used: the launcher runs unguarded, and writes nothing there.
struct Planted {
  const char* label;
  void (*plant)(const fs::path& where, const fs::path& elsewhere);
  // Giving a folder to another user takes root rights, so such a case is skipped for ordinary
  // users.
  bool needsRoot;
};

const Planted kPlanted[] = {
    {"FolderOpenToAll",
     [](const fs::path& where, const fs::path&) {
       fs::create_directory(where);
       fs::permissions(where, fs::perms::all, fs::perm_options::replace);
     },
     false},
    {"FolderOpenToTheGroup",
     [](const fs::path& where, const fs::path&) {
       fs::create_directory(where);
       // Mode 0710: the group may only pass through the folder, not list or write it, and that
       // alone must be enough for a refusal.
       fs::permissions(where, fs::perms::owner_all | fs::perms::group_exec,
                       fs::perm_options::replace);
     },
     false},
    {"LinkToAnotherFolder",
     [](const fs::path& where, const fs::path& elsewhere) {
       fs::create_directory(elsewhere);
       // The target has mode 0700 and belongs to this user, so the link itself is the only reason
       // left to refuse it.
       fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
       fs::create_directory_symlink(elsewhere, where);
     },
     false},
    {"PlainFile", [](const fs::path& where, const fs::path&) { test::writeFile(where, "x"); },
     false},
    {"FolderOfAnotherUser",
     [](const fs::path& where, const fs::path&) {
       fs::create_directory(where);
       // With mode 0700 in place, the foreign owner is the only thing wrong with this folder.
       fs::permissions(where, fs::perms::owner_all, fs::perm_options::replace);
       ASSERT_EQ(chown(where.c_str(), 65534, 65534), 0);
     },
     true},
};

class PlantedFolderTest : public SingleInstanceTest,
                          public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedFolderTest, IsRefusedAndTheLauncherRunsUnguarded) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path elsewhere = temp_ / "elsewhere";
  // Must run before the SingleInstance is made, because the constructor already examines the
  // folder and prints its message.
  GetParam().plant(privateFolder(), elsewhere);

  testing::internal::CaptureStderr();
  SingleInstance instance(folder("game"));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(instance.guarded());
  EXPECT_NE(printed.find("running without it"), std::string::npos) << printed;
  // Without a usable folder there is no lock to compete for, so claim() succeeds, while listening
  // and asking both fail.
  EXPECT_TRUE(instance.claim()) << "the launcher still starts";
  EXPECT_FALSE(instance.listen([] {}));
  EXPECT_FALSE(instance.askHolderToShowItself(1s));
  for (const fs::path& planted : {privateFolder(), elsewhere}) {
    // Skips the plain file and, in the cases that make no second folder, the missing elsewhere.
    // is_directory() follows links, so in the link case both paths check the target.
    if (fs::is_directory(planted)) {
      EXPECT_TRUE(fs::is_empty(planted)) << planted;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedFolderTest, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.label); });

// What another local user can do to a running launcher's lock and socket: nothing. The child
// process takes another user's identity and tries.
TEST_F(SingleInstanceTest, AnotherUserCanNeitherTakeTheLockNorReachTheSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Shared by every user, as /tmp is.
  fs::permissions(temp_.path(), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  SingleInstance holder(folder("game"));
  ASSERT_TRUE(holder.claim());
  ASSERT_TRUE(holder.listen([] {}));
  const std::string lockPath = holder.lockPath().toStdString();
  const std::string socketPath = holder.serverName().toStdString();
  // Strictly less, to leave room for the terminating null that the child's memcpy() copies as
  // well.
  ASSERT_LT(socketPath.size(), sizeof(sockaddr_un::sun_path));

  // The child reports through its exit code and leaves with _exit(), so it never returns into the
  // test framework. It changes its group before its user, because after setuid() it would no
  // longer have the right to do so.
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls here: the parent has threads.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    const int file = open(lockPath.c_str(), O_RDWR);
    // Only EACCES counts as a refusal. A wrong path would give ENOENT and prove nothing about the
    // permissions.
    if (file >= 0 || errno != EACCES) _exit(11);
    const int planted =
        open((fs::path(lockPath).parent_path() / "planted").c_str(), O_CREAT | O_WRONLY, 0644);
    if (planted >= 0 || errno != EACCES) _exit(12);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Connecting needs search permission on the folder holding the socket, so its 0700 mode is
    // enough to give EACCES.
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) _exit(13);
    _exit(errno == EACCES ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 means that all three attempts were refused for lack of permission; each other code names the
  // step that went wrong.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other identity, 11: opened the lock, "
                                       "12: wrote beside it, 13: connected, 14: other error";
}

}  // namespace
}  // namespace fzw

int main(int argc, char** argv) {
  // The event loop and the local socket need the application object, so it has to exist before the
  // first test and outlast the last one.
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
