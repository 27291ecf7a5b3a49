/*
 * Writes login records to a `.users` file in a temporary folder, then checks the file's mode, its
 * bytes and the names left in the folder. Records differ by cookie, so a test can tell which write
 * the file holds, and a forgotten temporary file shows up as a second name. A write that fails
 * must throw and leave what was there. Reading is more lenient: missing or undecodable content
 * gives an empty record, and just a failure to read the path throws.
 */
#include "accounts/users_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <system_error>

#include "accounts/xz_codec.h"
#include "support/temp_dir.h"
#include "unit/accounts/no_room_to_write.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;

// One login has a cookie and the other has none, so a round trip covers both forms.
SavedLogins sampleRecord(const std::string& cookie) {
  SavedLogins record;
  record.assign("alice", cookie);
  record.assign("bob", std::nullopt);
  record.selected = 1;
  return record;
}

// The iteration order is unspecified, so comparing the result with a list is reliable here because
// one name is expected.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
  // with 0600 also requires those to be clear.
  return info.st_mode & 07777;
}

// The umask belongs to the whole process, so the destructor puts the old one back for the tests
// that follow.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(UsersFileTest, WritesAnOwnerOnlyFileWhateverTheUmask) {
  test::TempDir dir;
  const fs::path path = dir / ".users";
  // A mask of 0 removes nothing from the mode asked for at creation, so the 0600 has to come from
  // write itself.
  ScopedUmask permissive(0);
  UsersFile::write(path, sampleRecord("c1"));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(UsersFile::read(path), sampleRecord("c1"));

  fs::permissions(path, fs::perms(0644));
  UsersFile::write(path, sampleRecord("c2"));
  EXPECT_EQ(modeOf(path), 0600u) << "a file another program left readable is tightened";
  EXPECT_EQ(UsersFile::read(path), sampleRecord("c2"));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".users"});
}

TEST(UsersFileTest, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const fs::path path = dir / ".users";
  UsersFile::write(path, sampleRecord("before"));
  const std::string before = test::readFile(path);
  {
    test::NoRoomToWrite full;
    EXPECT_THROW(UsersFile::write(path, sampleRecord("after")), std::system_error);
  }
  EXPECT_EQ(test::readFile(path), before);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".users"});
}

TEST(UsersFileTest, WriteFailsWhereNoFileCanTakeTheName) {
  test::TempDir dir;
  // The folder is not empty, and the file inside proves that it was not cleared away to free the
  // name.
  fs::create_directory(dir / ".users");
  test::writeFile(dir / ".users" / "inside", "kept");
  EXPECT_THROW(UsersFile::write(dir / ".users", sampleRecord("c")), std::system_error);
  EXPECT_EQ(test::readFile(dir / ".users" / "inside"), "kept");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".users"});
  // A missing parent folder is an error for write, although read takes it as no logins.
  EXPECT_THROW(UsersFile::write(dir / "missing" / ".users", sampleRecord("c")), std::system_error);
}

TEST(UsersFileTest, AnyBytesReadAsARecord) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"garbage", "\x01\x02 not compressed"},
      {"uncompressed JSON", R"([3, 0, {"alice": null}])"},
      {"compressed non-JSON", compress_xz("\xFF\xFE binary")},
      {"compressed other shape", compress_xz(R"({"3": [-1]})")},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir.write(".users", c.bytes);
    std::ostringstream notes;
    EXPECT_EQ(UsersFile::read(path, notes), SavedLogins{}) << c.name;
  }
  EXPECT_EQ(UsersFile::read(dir / "absent"), SavedLogins{});
  EXPECT_EQ(UsersFile::read(dir / "absent" / ".users"), SavedLogins{});
}

TEST(UsersFileTest, FileThatCannotBeReadThrows) {
  test::TempDir dir;
  // A folder cannot be read as a file even by root, whereas permission bits would not stop root.
  fs::create_directory(dir / ".users");
  EXPECT_THROW(UsersFile::read(dir / ".users"), std::system_error);
}

}  // namespace
}  // namespace fzw
