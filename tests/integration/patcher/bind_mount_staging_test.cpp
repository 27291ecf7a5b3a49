// Staging folder and game folder on two mounts of one filesystem, as a bind mount makes them
// (containers, private temporary folders): one device number, yet rename between them fails
// with EXDEV. The test process gets a mount namespace of its own, so its bind mounts are seen
// by no other process and vanish with it; that needs root (CAP_SYS_ADMIN).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/private_mounts.h"
#include "integration/patcher/recording_owner.h"
#include "integration/patcher/staged_files.h"
#include "patcher/managed_file.h"
#include "platform/file_replace.h"
#include "support/temp_dir.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using test::fzwFilesIn;
using Json = test::ContentTree::Json;

// Why this process has no private mount namespace; empty when it has one.
std::string namespaceProblem;

// A second view of a fresh folder, bind-mounted at another place on the same filesystem.
class BoundFolder {
 public:
  BoundFolder() {
    fs::create_directory(root_ / "real");
    fs::create_directory(root_ / "view");
    if (!namespaceProblem.empty()) {
      problem_ = namespaceProblem;
    } else if (::mount(real().c_str(), view().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      problem_ = std::string("cannot bind-mount a folder: ") + std::strerror(errno);
    }
  }
  ~BoundFolder() {
    if (problem_.empty()) ::umount2(view().c_str(), MNT_DETACH);
  }

  const std::string& problem() const { return problem_; }
  fs::path real() const { return root_ / "real"; }
  fs::path view() const { return root_ / "view"; }

 private:
  test::TempDir root_{"fzw-mounts-"};
  std::string problem_;
};

// Whether the premise holds: one device number, and rename between the two still refused.
void expectOneFilesystemTwoMounts(const fs::path& from, const fs::path& to) {
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::stat(from.c_str(), &a), 0);
  ASSERT_EQ(::stat(to.c_str(), &b), 0);
  ASSERT_EQ(a.st_dev, b.st_dev);
  const fs::path probe = from / "probe";
  test::writeFile(probe, "x");
  ASSERT_NE(std::rename(probe.c_str(), (to / "probe").c_str()), 0);
  ASSERT_EQ(errno, EXDEV);
  fs::remove(probe);
}

TEST(BindMountMovesTest, TwoMountsOfOneFilesystemCountAsTwoPlacesAndReplaceStillWorks) {
  BoundFolder bound;
  if (!bound.problem().empty()) GTEST_SKIP() << bound.problem();
  test::TempDir game("fzw-game-");
  expectOneFilesystemTwoMounts(bound.view(), game.path());

  EXPECT_FALSE(platform::sameFilesystem(bound.view(), game.path()));
  EXPECT_TRUE(platform::sameFilesystem(bound.view(), bound.view()));
  EXPECT_TRUE(platform::sameFilesystem(bound.real(), game.path()));

  // A move that meets EXDEV anyway (a kernel that does not report mounts) lands all the same.
  const fs::path target = game.write("FZWEngine", "old engine");
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  const fs::path staged = bound.view() / "fzw-staged";
  test::writeFile(staged, "new engine");
  platform::replaceFile(staged, target, bound.view());
  EXPECT_EQ(test::readFile(target), "new engine");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_TRUE(fzwFilesIn(bound.real()).empty()) << "the staged file is gone";
  EXPECT_TRUE(fzwFilesIn(game.path()).empty()) << "no copy is left beside the target";
}

constexpr const char* kName = "data/gloamburg.pak";

class BindMountStagingTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  BindMountStagingTest() : current_(test::mixedBytes(200000, 21)), old_(current_) {
    old_.replace(5000, 40000, test::mixedBytes(40000, 22));
    entry_ = tree_.publish(kName, current_);
    tree_.addPatch(entry_, kName, old_, current_);
  }

  std::unique_ptr<ManagedFile> makeFile(test::RecordingOwner& owner) const {
    return makeFileIn(owner, game_.path());
  }
  std::unique_ptr<ManagedFile> makeFileIn(test::RecordingOwner& owner, const fs::path& base) const {
    std::map<std::string, PatchDescriptor> patches;
    for (const auto& [oldHash, descriptor] : entry_["patches"].items()) {
      for (const auto& [key, value] : descriptor.items()) {
        patches[oldHash][key] = value.get<std::string>();
      }
    }
    return std::make_unique<ManagedFile>(owner, kName, base, entry_["hash"].get<std::string>(),
                                         entry_["compHash"].get<std::string>(),
                                         entry_["dl"].get<std::string>(), patches);
  }

  std::string current_;
  std::string old_;
  Json entry_;
};

TEST_F(BindMountStagingTest, UpdatesLandAndLeaveNoTemporaryFile) {
  BoundFolder staging;
  if (!staging.problem().empty()) GTEST_SKIP() << staging.problem();
  expectOneFilesystemTwoMounts(staging.view(), game_.path());

  struct Case {
    const char* what;
    std::optional<std::string> onDisk;
  };
  const std::vector<Case> cases = {{"whole download", std::nullopt}, {"patch", old_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_ / "data");
    if (c.onDisk) game_.write(kName, *c.onDisk);
    test::RecordingOwner owner({mirror()}, staging.view());
    EXPECT_NO_THROW(makeFile(owner)->update());
    EXPECT_EQ(test::readFile(game_ / kName), current_);
    EXPECT_TRUE(fzwFilesIn(staging.real()).empty());
    EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  }
}

// A game folder on a filesystem with room for the old file and the decoded patch, not for the
// new content beside them: the patch fails, the old file stays as it was, and neither the staged
// content nor the decoded patch is left behind.
TEST_F(BindMountStagingTest, ADiskThatFillsFailsThePatchAndKeepsTheOldFile) {
  if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
  test::TempDir small("fzw-small-");
  ASSERT_EQ(::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=320k"), 0)
      << std::strerror(errno);
  fs::create_directories(small / "data");
  test::writeFile(small / kName, old_);
  {
    test::RecordingOwner owner({mirror()}, small / ".temp");
    try {
      makeFileIn(owner, small.path())->update();
      ADD_FAILURE() << "the update succeeded on a full disk";
    } catch (const std::filesystem::filesystem_error& failure) {
      EXPECT_EQ(failure.code(), std::errc::no_space_on_device) << failure.what();
    }
  }
  EXPECT_TRUE(test::readFile(small / kName) == old_);
  EXPECT_TRUE(fzwFilesIn(small.path()).empty());
  ::umount2(small.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace fzw

int main(int argc, char** argv) {
  fzw::namespaceProblem = fzw::test::enterPrivateMountNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
