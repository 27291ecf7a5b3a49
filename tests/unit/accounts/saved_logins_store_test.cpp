// The store on a system without a credential store: no session bus at all, as on a desktop
// without a keyring. The cookies then live in the `.users` file, ROT13-encoded.
#include <gtest/gtest.h>

#include <sstream>

#include "accounts/saved_logins_store.h"
#include "unit/accounts/no_room_to_write.h"
#include "unit/accounts/store_test_fixture.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, SavedLogins::Cookie>>;

// Without a session bus the cookies go to the file, so these tests can check them in its text. The
// environment is set once for the suite, before any test touches the store.
class StoreWithoutKeyringTest : public test::StoreTest {
 protected:
  static void SetUpTestSuite() {
    runtimeDir_ = new test::TempDir();
    test::leaveNoSessionBus(runtimeDir_->path());
  }
  static void TearDownTestSuite() { delete runtimeDir_; }

  static test::TempDir* runtimeDir_;
};

test::TempDir* StoreWithoutKeyringTest::runtimeDir_ = nullptr;

TEST_F(StoreWithoutKeyringTest, FirstUseFindsNoStoreAndKeepsCookiesInTheFile) {
  // The line is printed by the first load, so capturing has to begin before it.
  testing::internal::CaptureStdout();
  const SavedLogins first = get_saved_logins();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Credential store interface available: True\n");
  EXPECT_EQ(first, SavedLogins{});
  // The printed line speaks of the interface only; whether a store is really used is a separate
  // question, and here the answer is no.
  EXPECT_FALSE(credential_store_in_use());
  EXPECT_FALSE(fs::exists(usersFile())) << "reading never creates the file";

  EXPECT_TRUE(save_login("alice", "Cookie-1/x=9"));
  EXPECT_TRUE(save_login("bob", "bobsCookie"));
  EXPECT_EQ(storedText(), R"([3, -1, {"alice": "Pbbxvr-1/k=9", "bob": "obofPbbxvr"}])");
  EXPECT_EQ(get_cookie_for_login("alice"), "Cookie-1/x=9");
  EXPECT_EQ(get_cookie_for_login("carol"), std::nullopt);
}

// The record in memory is loaded while no file exists, so carol can only be found if the lookup
// reads the file again.
TEST_F(StoreWithoutKeyringTest, CookieLookupReadsWhatAnotherLauncherWrote) {
  get_saved_logins();
  writeStoredText(R"([3, -1, {"carol": "Pnebyf", "dave": null}])");
  EXPECT_EQ(get_cookie_for_login("carol"), "Carols");
  EXPECT_EQ(get_cookie_for_login("dave"), std::nullopt);
  EXPECT_TRUE(get_saved_logins().contains("carol"));
}

// Before the file is rewritten, memory holds a with mem-a, b with file-b and c with mem-c, and
// selects position 1. The merge takes the order b, x, a from the file and appends c, which the
// file lacks. A cookie in memory wins over the file's, so b stays file-b rather than other-b, and
// a is not cleared by the null.
TEST_F(StoreWithoutKeyringTest, LoadLaysTheRecordInMemoryOverTheFile) {
  writeStoredText(R"([3, 0, {"a": "svyr-n", "b": "svyr-o"}])");
  get_saved_logins();
  ASSERT_TRUE(save_login("c", "mem-c"));
  ASSERT_TRUE(save_login("a", "mem-a"));
  select_login("b");

  // Another launcher rewrites the file meanwhile: new order, another selection, a new account.
  writeStoredText(R"([3, 2, {"b": "bgure-o", "x": "bgure-k", "a": null}])");
  const SavedLogins merged = get_saved_logins();
  EXPECT_EQ(merged.pairs,
            (Pairs{{"b", "file-b"}, {"x", "other-x"}, {"a", "mem-a"}, {"c", "mem-c"}}))
      << "the file's order, the cookies in memory, the file's new name, the names it lost";
  EXPECT_EQ(merged.selected, 1) << "the selection in memory";

  // An unknown name leaves the record alone but still writes it, which makes this call a plain way
  // to push the merged record to the file.
  select_login("nobody");
  EXPECT_EQ(storedRecord(), merged);
}

// The selection is a number, not a name. Selecting c gives 2; without a the list is b, c, d and 2
// means d; without b it is c, d and 2 lies past the end. Readers of the position must therefore
// check it against the size.
TEST_F(StoreWithoutKeyringTest, RemovalsLeaveTheSelectedPositionWhereItWas) {
  get_saved_logins();
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(save_login(name, "k"));
  select_login("c");
  EXPECT_TRUE(remove_login("a"));
  SavedLogins record = get_saved_logins();
  EXPECT_EQ(record.selected, 2);
  EXPECT_EQ(record.pairs[2].first, "d") << "position 2 now names the fourth account";
  EXPECT_EQ(storedRecord(), record) << "the removal reached the file, the file had the account";

  EXPECT_TRUE(remove_login("b"));
  // Removing an account that does not exist counts as success.
  EXPECT_TRUE(remove_login("nobody"));
  record = get_saved_logins();
  EXPECT_EQ(record.pairs, (Pairs{{"c", "k"}, {"d", "k"}}));
  EXPECT_EQ(record.selected, 2) << "past the last account";
  EXPECT_EQ(storedText(), R"([3, 2, {"c": "x", "d": "x"}])");
}

// Once loaded, the record in memory outlives its file: a missing or unreadable text takes nothing
// from it, and the next write restores the whole file.
TEST_F(StoreWithoutKeyringTest, FileLostOrDamagedWhileRunningIsWrittenAgainFromMemory) {
  get_saved_logins();
  ASSERT_TRUE(save_login("a", "ka"));
  ASSERT_TRUE(save_login("b", "kb"));
  select_login("b");

  fs::remove(usersFile());
  select_login("nobody");
  EXPECT_EQ(storedText(), R"([3, 1, {"a": "xn", "b": "xo"}])")
      << "selecting an unknown name changes nothing but still writes the file";

  // The literal is split after the escape because the 7 would otherwise be taken as one more hex
  // digit.
  test::writeFile(usersFile(),
                  "\xFD"
                  "7zXZ damaged beyond repair");
  EXPECT_EQ(get_saved_logins().pairs, (Pairs{{"a", "ka"}, {"b", "kb"}}));
  ASSERT_TRUE(save_login("c", "kc"));
  EXPECT_EQ(storedText(), R"([3, 1, {"a": "xn", "b": "xo", "c": "xp"}])");
}

TEST_F(StoreWithoutKeyringTest, FailedSaveReportsFalseAndLosesNothingSavedBefore) {
  get_saved_logins();
  ASSERT_TRUE(save_login("a", "ka"));
  const std::string before = test::readFile(usersFile());
  {
    // The limit holds for the whole process, so the block keeps it to this one save and lifts it
    // before the file has to be written again.
    test::NoRoomToWrite diskFull;
    EXPECT_FALSE(save_login("b", "kb"));
  }
  // A failed save must leave the old file byte for byte, not truncated or half written.
  EXPECT_EQ(test::readFile(usersFile()), before);
  EXPECT_TRUE(get_saved_logins().contains("b")) << "the record keeps what save had reached";
  // The account is in memory despite the false above, so the next write that succeeds brings it to
  // the file at position 1.
  select_login("b");
  EXPECT_EQ(storedText(), R"([3, 1, {"a": "xn", "b": "xo"}])");
}

TEST_F(StoreWithoutKeyringTest, UnreadableFileLeavesAUsableRecordAndRefusesToSave) {
  // A directory in the file's place makes reading fail even for root, whom permissions would not
  // stop.
  fs::create_directory(usersFile());
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_saved_logins(), SavedLogins{});
  EXPECT_FALSE(save_login("a", "ka")) << "a file that cannot be read is not overwritten";
  const std::string notes = testing::internal::GetCapturedStdout();
  EXPECT_NE(notes.find("Cannot read saved accounts"), std::string::npos) << notes;
  EXPECT_TRUE(get_saved_logins().contains("a"));
  EXPECT_EQ(get_cookie_for_login("a"), "ka");
  EXPECT_TRUE(fs::is_directory(usersFile()));
}

// No list comes first here. Had the selection worked on an empty record, a would be unknown and
// the write would have wiped it from the file.
TEST_F(StoreWithoutKeyringTest, OperationsBeforeTheFirstListLoadTheFileFirst) {
  writeStoredText(R"([3, -1, {"a": "xn"}])");
  select_login("a");
  EXPECT_EQ(storedText(), R"([3, 0, {"a": "xn"}])");
}

// The printed text is only what follows the line about the interface, which the test adds itself.
struct OlderFileCase {
  const char* name;
  std::string stored;  // the file's bytes
  SavedLogins::Cookie cookieOfAlice;
  std::string printed;
  std::string writtenBack;
};

class OlderFileTest : public StoreWithoutKeyringTest,
                      public testing::WithParamInterface<OlderFileCase> {};

TEST_P(OlderFileTest, IsReadAndWrittenBackInTheCurrentForm) {
  test::writeFile(usersFile(), GetParam().stored);
  testing::internal::CaptureStdout();
  get_saved_logins();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Credential store interface available: True\n" + GetParam().printed);
  EXPECT_EQ(get_cookie_for_login("alice"), GetParam().cookieOfAlice);
  // Reading alone does not rewrite an old file, so an unknown selection is used to force the write
  // without altering the record.
  select_login("nobody");
  EXPECT_EQ(storedText(), GetParam().writtenBack);
}

// The upgrade drops the cookies of version 2 but keeps its selection, and version 5 is written
// back as 5. Bytes after the end of the compressed stream are ignored and vanish with the rewrite.
// An empty file counts as an empty record, not as a read error.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlderFileTest,
    testing::Values(OlderFileCase{"BareListOfNames", compress_xz(R"(["alice", "bob"])"),
                                  std::nullopt, "", R"([3, -1, {"alice": null, "bob": null}])"},
                    OlderFileCase{"VersionTwo",
                                  compress_xz(R"([2, 1, {"alice": "Pbbxvr", "bob": null}])"),
                                  std::nullopt, "Upgrading credentials store from 2 to 3\n",
                                  R"([3, 1, {"alice": null, "bob": null}])"},
                    OlderFileCase{"VersionFive", compress_xz(R"([5, 0, {"alice": "Pbbxvr"}])"),
                                  "Cookie", "", R"([5, 0, {"alice": "Pbbxvr"}])"},
                    OlderFileCase{"StreamWithTrailingBytes",
                                  compress_xz(R"([3, 0, {"alice": "Pbbxvr"}])") + "\n\x01 tail",
                                  "Cookie", "", R"([3, 0, {"alice": "Pbbxvr"}])"},
                    OlderFileCase{"EmptyFile", "", std::nullopt, "", "[3, -1, {}]"}),
    [](const testing::TestParamInfo<OlderFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fzw
