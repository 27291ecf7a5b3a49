// The login and play cycle as a player goes through it: the real launcher on a virtual X
// server, the local backend as account server and second mirror, nginx as first mirror.
#include <gtest/gtest.h>

#include "launcher_test_fixture.h"

namespace fzw::e2e {
namespace {

namespace fs = std::filesystem;

class LoginCycleTest : public LauncherTest {};

std::vector<test::AccessLogEntry> getsOf(const std::vector<test::AccessLogEntry>& log) {
  std::vector<test::AccessLogEntry> gets;
  for (const auto& entry : log) {
    if (entry.method == "GET") gets.push_back(entry);
  }
  return gets;
}

TEST_F(LoginCycleTest, FreshGameFolderIsDownloadedAndTheEngineGetsTheLogin) {
  serve({&releaseOne(), &releaseTwo()});
  auto launcher = startLauncher();
  EXPECT_TRUE(waitForStatus(*launcher, shown::kPrompt));

  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword, false, /*withEnter=*/true);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_TRUE(waitForStatus(*launcher, shown::kFarewell));
  EXPECT_TRUE(launcher->process().running());

  expectGameUpToDate();
  // Every file came whole from the first mirror: one GET of its compressed copy, no patches.
  const Manifest manifest = tree_.manifest();
  const auto gets = getsOf(nginx_->accessLog());
  for (const auto& [name, entry] : manifest) {
    int fetched = 0;
    for (const auto& get : gets) fetched += get.uri == "/content/" + entry.download;
    EXPECT_EQ(fetched, 1) << name;
  }
  EXPECT_EQ(gets.size(), manifest.size());

  const auto records = engineRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].gameServer, accounts::kPlainServer);
  EXPECT_EQ(records[0].playCookieSha256.size(), 64u);
  EXPECT_EQ(records[0].persistCookie, std::nullopt);
  EXPECT_EQ(fs::canonical(records[0].workingDirectory), fs::canonical(gameFolder_));
  EXPECT_EQ(backend_->logLinesWith("password login for \"wren\": success").size(), 1u);
}

}  // namespace
}  // namespace fzw::e2e
