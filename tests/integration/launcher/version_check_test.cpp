#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/texts.h"
#include "support/tls_test_server.h"
#include "test_launcher.h"

namespace fzw::test {
namespace {

const char* const kDocumentPath = "/launcher/linux/fzw_launcher.json";

struct CheckCase {
  const char* name;
  int status;
  std::string body;
  std::vector<LauncherMessage> messages;
  // Off leaves no stop record, so dontClearMessage is compared only for cases ending in
  // GetCredentials.
  const char* endState;  // "GetCredentials" or "Off"
  bool dontClearMessage;
};

// The version check as the machine's first state, against a download server in canned mode.
class VersionCheck : public ::testing::Test {
 protected:
  VersionCheck() : env_(server_.hostPort(), server_.caFile().string()) {}

  // Runs CheckForUpdates with `own` as the launcher's version; returns the messages.
  std::vector<LauncherMessage> check(const std::string& own) {
    // A new launcher per check starts with an empty stop record and a zero entry count, so table
    // cases don't affect each other.
    launcher_ = std::make_unique<TestLauncher>(input_, output_);
    launcher_->realVersionCheck = true;
    // With zero real entries, the first arrival in GetCredentials is already recorded as the stop
    // instead of waiting for a player.
    launcher_->realGetCredentialsEntries = 0;
    launcher_->version = own;
    launcher_->request("CheckForUpdates");
    return takeMessages(output_);
  }

  void expectEndedIn(const std::string& state, bool dontClearMessage) {
    if (state == "Off") {
      EXPECT_EQ(launcher_->state(), "Off");
      EXPECT_FALSE(launcher_->stoppedAt);
      return;
    }
    // The assertion leaves this helper before an empty record is dereferenced; the calling test
    // itself carries on.
    ASSERT_TRUE(launcher_->stoppedAt);
    EXPECT_EQ(launcher_->stoppedAt->state, state);
    EXPECT_EQ(launcher_->stoppedAt->dontClearMessage, dontClearMessage);
  }

  // Declaration order matters: env_ reads the server's address and CA file while being built, and
  // launcher_, constructed on the two queues, is destroyed before them.
  TlsTestServer server_;
  LauncherEnvironment env_;
  GuiToLauncherQueue input_;
  LauncherToGuiQueue output_;
  std::unique_ptr<TestLauncher> launcher_;
};

// An empty Value as notes stands for a document without them.
LauncherMessage update(const Value& version, const Value& notes, const Value& address) {
  return LauncherMessage::with(LAUNCHER_VERSION_UPDATE, {version, notes, address});
}

TEST_F(VersionCheck, ActsOnEachDocument) {
  const auto exit = LauncherMessage::bare(LAUNCHER_EXIT);
  const auto err001 = error(std::string("ERR001: ") + texts::ERR_JSONParseError);
  const auto unable = status(texts::UnableToCheckForUpdates);
  // Expected as the address when the document names none.
  const std::string home = settings().DefaultDownloadLocation;
  // Versions are compared part by part, and the first difference decides: 0.x.y against 1.5.7 is
  // settled at 0 < 1 without reading x, while 1.5.x ties twice, has to read x and gives ERR001. A
  // differing number of parts is no update and no error, even for 1.6. With status 404 the body is
  // ignored, although it offers 9.9.9.
  const CheckCase cases[] = {
      {"newer",
       200,
       R"([{"version": "1.5.8", "rnotes": "Shinier.", "update": "https://get.example/"}, 7])",
       {update("1.5.8", "Shinier.", "https://get.example/"), exit},
       "Off",
       false},
      {"newer without notes and address",
       200,
       R"([{"version": "1.6.0"}])",
       {update("1.6.0", Value(), home), exit},
       "Off",
       false},
      {"equal", 200, R"([{"version": "1.5.7", "rnotes": "x"}])", {}, "GetCredentials", false},
      {"older", 200, R"([{"version": "1.4.99"}])", {}, "GetCredentials", false},
      {"more parts", 200, R"([{"version": "1.5.7.1"}])", {}, "GetCredentials", false},
      {"fewer parts", 200, R"([{"version": "1.6"}])", {}, "GetCredentials", false},
      {"no version",
       200,
       R"([{"rnotes": "x", "update": "https://get.example/"}])",
       {},
       "GetCredentials",
       false},
      {"decided before a bad part", 200, R"([{"version": "0.x.y"}])", {}, "GetCredentials", false},
      {"not found", 404, "[{\"version\": \"9.9.9\"}]", {unable}, "GetCredentials", true},
      {"server error", 500, "", {unable}, "GetCredentials", true},
      {"not JSON", 200, "<html>launcher</html>", {err001}, "GetCredentials", false},
      {"empty", 200, "", {err001}, "GetCredentials", false},
      {"object", 200, R"({"version": "9.9.9"})", {err001}, "GetCredentials", false},
      {"empty array", 200, "[]", {err001}, "GetCredentials", false},
      {"first element not an object",
       200,
       R"(["9.9.9", {"version": "9.9.9"}])",
       {err001},
       "GetCredentials",
       false},
      {"version not text", 200, R"([{"version": 158}])", {err001}, "GetCredentials", false},
      {"version part not a number",
       200,
       R"([{"version": "1.5.x"}])",
       {err001},
       "GetCredentials",
       false},
      {"notes not text",
       200,
       R"([{"version": "1.5.8", "rnotes": ["a"]}])",
       {err001},
       "GetCredentials",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setCannedResponse(kDocumentPath,
                              {c.status, {{"Content-Type", "application/json"}}, c.body});
    EXPECT_EQ(check("1.5.7"), c.messages);
    expectEndedIn(c.endState, c.dontClearMessage);
  }
  // Every case fetched the document of this system, with no headers of the launcher's own.
  const auto requests = server_.requests();
  // One request per case also shows that failed fetches, such as the 404 and 500, are not retried.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, kDocumentPath);
    EXPECT_FALSE(r.header("User-Agent"));
  }
}

// As text, 1.10.0 would sort before 1.9.0 and 2.0.0 after 10.0.0, so both checks would come out
// the other way round.
TEST_F(VersionCheck, ComparesNumbersNotText) {
  server_.setCannedResponse(kDocumentPath, {200, {}, R"([{"version": "1.10.0"}])"});
  EXPECT_EQ(check("1.9.0"), (std::vector<LauncherMessage>{
                                update("1.10.0", Value(), settings().DefaultDownloadLocation),
                                LauncherMessage::bare(LAUNCHER_EXIT)}));
  server_.setCannedResponse(kDocumentPath, {200, {}, R"([{"version": "2.0.0"}])"});
  EXPECT_EQ(check("10.0.0"), std::vector<LauncherMessage>{});
  expectEndedIn("GetCredentials", false);
}

TEST_F(VersionCheck, FollowsRedirects) {
  server_.setCannedResponse(kDocumentPath, {302, {{"Location", "/moved/info.json"}}, ""});
  server_.setCannedResponse("/moved/info.json", {200, {}, R"([{"version": "1.5.9"}])"});
  EXPECT_EQ(check("1.5.7").at(0), update("1.5.9", Value(), settings().DefaultDownloadLocation));
  // One request for the original path and one for the redirect target.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(VersionCheck, RedirectToAnotherSchemeIsAFailedFetch) {
  server_.setCannedResponse(kDocumentPath,
                            {301, {{"Location", "ftp://127.0.0.1/launcher.json"}}, ""});
  EXPECT_EQ(check("1.5.7"), std::vector<LauncherMessage>{status(texts::UnableToCheckForUpdates)});
  expectEndedIn("GetCredentials", true);
}

TEST_F(VersionCheck, UnreachableServerIsAFailedFetch) {
  server_.refuseConnections();
  EXPECT_EQ(check("1.5.7"), std::vector<LauncherMessage>{status(texts::UnableToCheckForUpdates)});
  expectEndedIn("GetCredentials", true);
}

// An empty own version skips the fetch and goes on to GetCredentials without a message, unlike a
// failed fetch, which posts a status and sets dontClearMessage.
TEST_F(VersionCheck, WithoutAVersionNothingIsFetched) {
  EXPECT_EQ(check(""), std::vector<LauncherMessage>{});
  expectEndedIn("GetCredentials", false);
  EXPECT_EQ(server_.requests().size(), 0u);
}

}  // namespace
}  // namespace fzw::test
