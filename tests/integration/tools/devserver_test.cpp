// fzw-devserver, run as a program over a content tree made by fzw-publish, and talked to over
// HTTPS by clients that trust only the CA it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "dev_certificates.h"
#include "devserver_process.h"
#include "independent_checks.h"
#include "net/transport_error.h"
#include "net/url_fetch.h"
#include "release_fixture.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each account brings out a different answer: plain success, a second step, a queue short enough
// to wait out, a queue that no test outlasts, a refusal with its own text, and a game server that
// replaces the common one. The tests repeat these passwords, codes and seconds literally, so
// change both together.
const char* const kAccounts = R"({
  "gameserver": "game.test:7198",
  "accounts": [
    {"username": "plain", "password": "pw-Plain-7781"},
    {"username": "twostep", "password": "pw-Two-7781", "twoStepCode": "864209",
     "twoStepPrompt": "Code from your app, please."},
    {"username": "queued", "password": "pw-Queue-7781", "queueSeconds": 1},
    {"username": "longqueue", "password": "pw-Long-7781", "queueSeconds": 600},
    {"username": "banned", "password": "pw-Ban-7781", "refusal": "Banned for moth smuggling."},
    {"username": "elsewhere", "password": "pw-Else-7781", "gameserver": "other.test:1"}
  ]
})";

// The HTTP status and the parsed body are kept side by side because a refused login still comes
// with status 200; only the "success" member tells the outcome.
struct LoginAnswer {
  long status;
  json body;
};

// Publishes one content tree and runs one server for the whole suite, as both are slow to set up
// for each test. The members are static because the suite setup runs before any test object
// exists. Tests therefore share remembered logins, the log and the switches, and must not count on
// a fresh server.
class DevServer : public ::testing::Test {
 protected:
  // The order matters: the tree, the accounts file and the state folder must exist before the
  // server starts, because its arguments name all three.
  static void SetUpTestSuite() {
    folder_ = new TempDir("fzw-devserver-test-");
    releases_ = new ReleaseFixture();
    // The first mirror is given relative to the site and the second as a full address; the mirror
    // list test relies on having one of each, in this order.
    ProcessResult published =
        runProcess({FZW_PUBLISH_PATH, "--quiet", "--mirror", "/content/", "--mirror",
                    "https://cdn.example/fzw/", (folder_->path() / "tree").string(),
                    releases_->v1().string(), releases_->v2().string()});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    folder_->write("accounts.json", kAccounts);
    fs::create_directories(folder_->path() / "state");
    server_ = new DevServerProcess(folder_->path(), serverArguments());
  }

  static void TearDownTestSuite() {
    // Stopped before the folders it uses are deleted. Exit code 0 shows that the server handles
    // SIGTERM and ends in order, since a process killed by the signal would give -1.
    ProcessResult ended = server_->stop();
    EXPECT_EQ(ended.exitCode, 0) << ended.out;
    delete server_;
    delete releases_;
    delete folder_;
  }

  // Runs after failed tests as well, so a status, delay or rate switch set by one test cannot
  // disturb the next one.
  void TearDown() override { server_->post("/control/reset", ""); }

  // Kept apart from the setup so that a test can start a second server on the same content,
  // accounts and state folder.
  static std::vector<std::string> serverArguments() {
    return {"--content",   (folder_->path() / "tree").string(),
            "--accounts",  (folder_->path() / "accounts.json").string(),
            "--state-dir", (folder_->path() / "state").string()};
  }

  // The form goes out exactly as written, so callers do any percent-encoding themselves. Parsing
  // throws on a body that is not JSON, which means that error answers such as status 400 must be
  // JSON as well.
  static LoginAnswer login(const std::string& form) {
    HttpsReply reply = server_->post("/api/login?format=json", form);
    return {reply.status, json::parse(reply.body)};
  }

  static fs::path tree() { return folder_->path() / "tree"; }

  static TempDir* folder_;
  static ReleaseFixture* releases_;
  static DevServerProcess* server_;
};

TempDir* DevServer::folder_ = nullptr;
ReleaseFixture* DevServer::releases_ = nullptr;
DevServerProcess* DevServer::server_ = nullptr;

// --- TLS ---

TEST_F(DevServer, ClientTrustingOnlyItsCaGetsThroughByAddressAndByName) {
  EXPECT_THAT(readFile(server_->caFile()), HasSubstr("-----BEGIN CERTIFICATE-----"));
  // fetchUrl is given nothing but an address here, so the CA to trust has to reach it through the
  // environment.
  ScopedEnv trust("SSL_CERT_FILE", server_->caFile().c_str());
  // One certificate has to be valid for both the address and the name, as both lead to the same
  // port.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    FetchResult page =
        fetchUrl("https://" + host + ":" + std::to_string(server_->port()) + "/news/launcher");
    EXPECT_EQ(page.status, 200) << host;
  }
}

TEST_F(DevServer, ClientTrustingAnotherCaIsRefused) {
  TempDir other("fzw-other-ca-");
  other.write("ca.pem", devcert::makeServerCredentials({"127.0.0.1"}).caCertificatePem);
  ScopedEnv trust("SSL_CERT_FILE", (other / "ca.pem").c_str());
  EXPECT_THROW(fetchUrl(server_->url("/news/launcher")), TransportError);
}

TEST_F(DevServer, NameOutsideItsCertificateIsRefused) {
  const std::string name = "wrong.example";
  HttpsRequest request{"GET",
                       "https://" + name + ":" + std::to_string(server_->port()) + "/",
                       "",
                       server_->caFile().string(),
                       {name + ":" + std::to_string(server_->port()) + ":127.0.0.1"}};
  EXPECT_THROW(request.perform(), std::runtime_error);
}

// --- account server ---

// One login POST and the members of the reply the launcher reads: each expected member with its
// exact value, or "*" for "present, text"; `absent` members must not be there at all.
struct LoginCase {
  const char* form;
  long status;
  std::map<std::string, std::string> members;
  std::vector<std::string> absent;
};

// A wrong password and an unknown user must look the same: success "false" and no banner. Among
// the refused logins with status 200, a banner comes with the account's own refusal text and with
// cookies or tokens the server does not know. An empty form and the broken escape %zz are faults
// of the request itself and give 400.
TEST_F(DevServer, AccountServerAnswersEachFormAsTheLauncherReadsIt) {
  const std::vector<LoginCase> cases = {
      {"username=plain&password=pw-Plain-7781&persistent=false",
       200,
       {{"success", "true"}, {"cookie", "*"}, {"gameserver", "game.test:7198"}},
       {"banner"}},
      {"username=elsewhere&password=pw-Else-7781&persistent=true",
       200,
       {{"success", "true"}, {"cookie", "*"}, {"gameserver", "other.test:1"}},
       {}},
      {"username=plain&password=wrong&persistent=false",
       200,
       {{"success", "false"}},
       {"banner", "cookie", "gameserver"}},
      {"username=nobody&password=&persistent=false", 200, {{"success", "false"}}, {"banner"}},
      {"username=banned&password=pw-Ban-7781&persistent=false",
       200,
       {{"success", "false"}, {"banner", "Banned for moth smuggling."}},
       {"cookie"}},
      {"username=twostep&password=pw-Two-7781&persistent=false",
       200,
       {{"success", "partial"}, {"responseToken", "*"}, {"banner", "Code from your app, please."}},
       {"cookie"}},
      {"username=queued&password=pw-Queue-7781&persistent=false",
       200,
       {{"success", "delayed"}, {"queueToken", "*"}},
       {"cookie"}},
      {"cookie=not-a-cookie-we-gave", 200, {{"success", "false"}, {"banner", "*"}}, {"gameserver"}},
      {"appToken=864209&authToken=not-a-token",
       200,
       {{"success", "false"}, {"banner", "*"}},
       {"cookie"}},
      {"queueToken=not-a-token", 200, {{"success", "false"}, {"banner", "*"}}, {"cookie"}},
      {"", 400, {{"success", "false"}}, {"cookie"}},
      {"username=plain&password=%zz", 400, {{"success", "false"}}, {"cookie"}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.form);
    LoginAnswer answer = login(c.form);
    EXPECT_EQ(answer.status, c.status);
    ASSERT_TRUE(answer.body.is_object());
    for (const auto& [member, value] : c.members) {
      ASSERT_TRUE(answer.body.contains(member)) << member;
      // The type is checked on its own because "true" has to arrive as text; a JSON boolean true
      // would fail here.
      ASSERT_TRUE(answer.body[member].is_string()) << member << " must be text";
      if (value != "*") {
        EXPECT_EQ(answer.body[member], value);
      }
    }
    for (const auto& member : c.absent) EXPECT_FALSE(answer.body.contains(member)) << member;
  }
}

// The two logins differ only in the persistent flag. Both succeed and both give a cookie, so the
// different outcome of the later cookie logins can only come from that flag.
TEST_F(DevServer, PersistentLoginCookieIsAcceptedByACookieLoginAndAOneOffCookieIsNot) {
  LoginAnswer persistent = login("username=plain&password=pw-Plain-7781&persistent=true");
  LoginAnswer oneOff = login("username=plain&password=pw-Plain-7781&persistent=false");
  ASSERT_EQ(persistent.body["success"], "true");
  ASSERT_EQ(oneOff.body["success"], "true");
  EXPECT_NE(persistent.body["cookie"], oneOff.body["cookie"]);

  LoginAnswer remembered = login("cookie=" + persistent.body["cookie"].get<std::string>());
  EXPECT_EQ(remembered.body["success"], "true");
  EXPECT_EQ(remembered.body["gameserver"], "game.test:7198");
  LoginAnswer notRemembered = login("cookie=" + oneOff.body["cookie"].get<std::string>());
  EXPECT_EQ(notRemembered.body["success"], "false");
}

TEST_F(DevServer, TwoStepLoginTakesTheCodeWithTheLatestToken) {
  LoginAnswer asked = login("username=twostep&password=pw-Two-7781&persistent=true");
  ASSERT_EQ(asked.body["success"], "partial");
  const std::string firstToken = asked.body["responseToken"];

  // A wrong code does not end the login: the answer is "partial" again, with a new token that
  // replaces the first.
  LoginAnswer wrong = login("appToken=000000&authToken=" + firstToken);
  ASSERT_EQ(wrong.body["success"], "partial");
  EXPECT_THAT(wrong.body["banner"].get<std::string>(), HasSubstr("not right"));
  const std::string secondToken = wrong.body["responseToken"];
  EXPECT_NE(secondToken, firstToken);
  // The right code with the replaced token is refused. The login with the second token still
  // succeeds afterwards, so trying an old token does not spoil the pending login.
  EXPECT_EQ(login("appToken=864209&authToken=" + firstToken).body["success"], "false");

  LoginAnswer right = login("appToken=864209&authToken=" + secondToken);
  EXPECT_EQ(right.body["success"], "true");
  EXPECT_EQ(right.body["gameserver"], "game.test:7198");
  // The login was persistent, so its cookie logs in again without a code.
  EXPECT_EQ(login("cookie=" + right.body["cookie"].get<std::string>()).body["success"], "true");
}

TEST_F(DevServer, TwoStepLoginEndsAfterThreeWrongCodes) {
  LoginAnswer answer = login("username=twostep&password=pw-Two-7781&persistent=false");
  // The check at the top of each round looks at the answer to the step before: the password, then
  // the first and the second wrong code must all leave the login "partial". Only the answer to the
  // third code, checked after the loop, may end it.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(answer.body["success"], "partial") << attempt;
    // An empty code counts as a wrong one, and each round has to use the token from the latest
    // answer.
    answer = login("appToken=&authToken=" + answer.body["responseToken"].get<std::string>());
  }
  EXPECT_EQ(answer.body["success"], "false");
  EXPECT_THAT(answer.body["banner"].get<std::string>(), HasSubstr("Too many wrong codes"));
}

TEST_F(DevServer, AQueueCheckBeforeTheWaitIsOverKeepsThePlace) {
  // A wait far longer than any test run, so the check is early however slow the machine is.
  LoginAnswer queued = login("username=longqueue&password=pw-Long-7781&persistent=false");
  ASSERT_EQ(queued.body["success"], "delayed");
  EXPECT_EQ(queued.body["eta"], 600);
  const std::string token = queued.body["queueToken"];

  LoginAnswer early = login("queueToken=" + token);
  EXPECT_EQ(early.body["success"], "delayed");
  // Unlike the token of a two-step login, the queue token stays the same from check to check, so a
  // client can keep asking with the one it has.
  EXPECT_EQ(early.body["queueToken"], token);
  ASSERT_TRUE(early.body["eta"].is_number_integer());
  // While waiting, the remaining time is at least 1, never 0. The upper bound includes the full
  // 600 because the check may come within the same second as the login.
  EXPECT_GE(early.body["eta"].get<int>(), 1);
  EXPECT_LE(early.body["eta"].get<int>(), 600);
  EXPECT_FALSE(early.body.contains("cookie"));
}

TEST_F(DevServer, QueuedLoginIsLetInOnceItsWaitIsOver) {
  // Taken before the login is sent, so the measured time can only be longer than the server's own
  // wait; the check for one second below then holds however slow the request was.
  const auto asked = std::chrono::steady_clock::now();
  LoginAnswer queued = login("username=queued&password=pw-Queue-7781&persistent=false");
  ASSERT_EQ(queued.body["success"], "delayed");
  EXPECT_EQ(queued.body["eta"], 1);
  const std::string token = queued.body["queueToken"];

  // Checks again until let in, as the launcher does; each check before then keeps the place.
  LoginAnswer answer = login("queueToken=" + token);
  // The limit only keeps a server that never lets the login in from hanging the test; the loop
  // then ends with "delayed" and the check for "true" fails.
  const auto limit = asked + std::chrono::seconds(60);
  while (answer.body["success"] == "delayed" && std::chrono::steady_clock::now() < limit) {
    EXPECT_EQ(answer.body["queueToken"], token);
    EXPECT_LE(answer.body["eta"].get<int>(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer = login("queueToken=" + token);
  }
  EXPECT_EQ(answer.body["success"], "true");
  EXPECT_TRUE(answer.body["cookie"].is_string());
  // Not let in before the queue's wait has passed (counted from before the login was sent).
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(login("queueToken=" + token).body["success"], "false");  // used up
}

// --- mirror list and mirror ---

TEST_F(DevServer, AllThreeMirrorListSourcesAnswerTheTreesListMadeAbsolute) {
  // The braces make a JSON array, which compares in order. The published "/content/" gains this
  // server's address and port, while the mirror that is already absolute stays as it was.
  const json expected = {server_->url("/content/"), "https://cdn.example/fzw/"};
  for (const std::string path : {"/api/mirrors", "/mirrors.txt", "/patches/"}) {
    HttpsReply reply = server_->get(path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(json::parse(reply.body), expected) << path;
  }
}

TEST_F(DevServer, MirrorServesTheTreeByteForByteAndAnnouncesEachLength) {
  // Counts the files because a loop over an empty tree would pass without checking anything; at
  // least 11 must have been served.
  std::size_t served = 0;
  for (const auto& [path, bytes] : readTree(tree() / "content")) {
    SCOPED_TRACE(path);
    HttpsReply head = server_->head("/content/" + path);
    EXPECT_EQ(head.status, 200);
    // The name is in lower case because HttpsRequest stores header names that way, whatever case
    // the server sends.
    EXPECT_EQ(head.headers["content-length"], std::to_string(bytes.size()));
    HttpsReply get = server_->get("/content/" + path);
    EXPECT_EQ(get.status, 200);
    // Compared inside EXPECT_TRUE so that a failure does not print whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(get.body == bytes);
    ++served;
  }
  EXPECT_GT(served, 10u);
}

TEST_F(DevServer, MirrorRefusesPathsOutsideTheTree) {
  // The link lies inside the tree but points out of it, so checking the text of the path alone
  // would not be enough to refuse it.
  fs::create_symlink("/etc/hostname", tree() / "content" / "leak");
  // Covers parent steps written plainly and percent-encoded, folders with and without a final
  // slash, the link, and a missing file. The plain ".." reaches the server only because
  // HttpsRequest tells curl to leave paths as they are.
  for (const std::string path : {"/content/../mirrors.txt", "/content/%2e%2e/mirrors.txt",
                                 "/content/files/..%2f..%2fmirrors.txt", "/content/files/",
                                 "/content/files", "/content/leak", "/content/no-such-file"}) {
    EXPECT_EQ(server_->get(path).status, 404) << path;
  }
  // The tree is shared by the suite, and the test that compares it file by file would otherwise
  // meet the link.
  fs::remove(tree() / "content" / "leak");
}

// The site-relative addresses of `href="/..."` and `url('/...')` references in a page.
std::vector<std::string> siteReferences(const std::string& page) {
  std::vector<std::string> paths;
  for (const auto& [opening, closing] : {std::pair<std::string, char>{"href=\"/", '"'},
                                         std::pair<std::string, char>{"url('/", '\''}}) {
    for (std::size_t at = page.find(opening); at != std::string::npos;
         at = page.find(opening, at + 1)) {
      // Steps back by one so that the path keeps its leading slash: for `href="/news"` found at 0
      // the opening has 7 characters, so start is 6, the closing quote is at 11, and the result is
      // "/news".
      const std::size_t start = at + opening.size() - 1;
      paths.push_back(page.substr(start, page.find(closing, start) - start));
    }
  }
  return paths;
}

// --- news and launcher-info ---

TEST_F(DevServer, NewsPageUsesSiteRelativeReferencesThatAllResolve) {
  HttpsReply page = server_->get("/news/launcher");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.headers["content-type"], HasSubstr("text/html"));
  EXPECT_THAT(page.body, HasSubstr("href=\"/news"));
  EXPECT_THAT(page.body, HasSubstr("url('/assets"));
  // Without a minimum count, a page in which no reference was found would pass.
  std::size_t checked = 0;
  for (const std::string& path : siteReferences(page.body)) {
    EXPECT_EQ(server_->get(path).status, 200) << path;
    ++checked;
  }
  EXPECT_GE(checked, 5u);
}

TEST_F(DevServer, LauncherInfoDocumentsAnnounceTheSwitchedVersion) {
  const std::vector<std::string> documents = {"/launcher/linux/fzw_launcher.json",
                                              "/launcher/mac/fzw_launcher.json",
                                              "/launcher/windows/fzw_launcher.json"};
  // Returns the version after checking the members around it. It uses EXPECT instead of ASSERT
  // because ASSERT returns without a value, which a lambda that returns text does not allow.
  auto versionIn = [](const HttpsReply& reply) {
    json document = json::parse(reply.body);
    EXPECT_TRUE(document.is_array() && document.at(0).is_object());
    EXPECT_THAT(document[0]["update"].get<std::string>(), HasSubstr("https://"));
    EXPECT_TRUE(document[0]["rnotes"].is_string());
    return document[0]["version"].get<std::string>();
  };
  for (const auto& path : documents) EXPECT_EQ(versionIn(server_->get(path)), FZW_LAUNCHER_VERSION);
  // A single switch changes the documents of all three platforms; before it they announce the
  // version this build was made with.
  server_->post("/control/launcher-version?version=9.9.9", "");
  for (const auto& path : documents) EXPECT_EQ(versionIn(server_->get(path)), "9.9.9");
}

// --- switches ---

TEST_F(DevServer, StatusAndDelaySwitchesApplyToMatchingPathsUntilReset) {
  EXPECT_EQ(server_->post("/control/status?path=/api/login&code=503", "").status, 200);
  // A path ending in `*` matches everything that begins with the part before it, while the login
  // path above is matched whole.
  EXPECT_EQ(server_->post("/control/status?path=/content/*&code=404", "").status, 200);
  // The request carries a query, so this also shows that the switch looks only at the path. The
  // login itself would have succeeded, which leaves the switch as the reason for the 503.
  EXPECT_EQ(server_->post("/api/login?format=json", "username=plain&password=pw-Plain-7781").status,
            503);
  EXPECT_EQ(server_->get("/content/patchmanifest.txt").status, 404);
  // A path that no switch names must go on answering as usual.
  EXPECT_EQ(server_->get("/api/mirrors").status, 200);

  EXPECT_EQ(server_->post("/control/delay?path=/mirrors.txt&ms=1200", "").status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->get("/mirrors.txt").status, 200);
  // Only a lower bound is checked, as a busy machine may add any amount of time to the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));

  EXPECT_EQ(server_->post("/control/reset", "").status, 200);
  EXPECT_EQ(server_->get("/content/patchmanifest.txt").status, 200);
  EXPECT_EQ(server_->post("/control/status?path=/api/login", "").status, 400);  // no code
}

TEST_F(DevServer, RateSwitchPacesContentTransfers) {
  // The manifest's "dl" member gives the name under which the mirror offers data/map.dat, so the
  // address is looked up and not written down here.
  const std::string path =
      "/content/" +
      json::parse(readFile(tree() / "content/patchmanifest.txt"))["data/map.dat"]["dl"]
          .get<std::string>();
  const std::size_t size = server_->get(path).body.size();
  // The file must hold more than one second's worth at the rate set below, or the pacing would be
  // too short to measure.
  ASSERT_GT(size, 200000u);
  ASSERT_EQ(server_->post("/control/rate?bytesPerSecond=200000", "").status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->get(path).body.size(), size);
  // The time the size needs at 200000 bytes a second, less 100 ms of tolerance: 300000 bytes would
  // take 1500 ms, so at least 1400 ms must pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(size * 1000 / 200000 - 100));
}

// --- request log ---

TEST_F(DevServer, RequestLogHasALinePerRequestAndNoSecret) {
  // Reads the server's output afresh on each call and counts the login entries in it, so it can be
  // polled while the log grows.
  auto loginLines = [] {
    const std::string log = server_->output();
    std::size_t count = 0;
    for (std::size_t at = log.find("POST /api/login -> "); at != std::string::npos;
         at = log.find("POST /api/login -> ", at + 1)) {
      ++count;
    }
    return count;
  };
  // Other tests may already have logged in on this shared server, so only the increase is
  // compared.
  const std::size_t before = loginLines();
  // Starts with what the test types in; the cookies and the token the server hands out are added
  // as they arrive.
  std::vector<std::string> secrets = {"pw-Plain-7781", "pw-Two-7781", "864209"};
  LoginAnswer plain = login("username=plain&password=pw-Plain-7781&persistent=true");
  secrets.push_back(plain.body["cookie"]);
  login("cookie=" + plain.body["cookie"].get<std::string>());
  LoginAnswer asked = login("username=twostep&password=pw-Two-7781&persistent=false");
  secrets.push_back(asked.body["responseToken"]);
  LoginAnswer right =
      login("appToken=864209&authToken=" + asked.body["responseToken"].get<std::string>());
  secrets.push_back(right.body["cookie"]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A log line may reach the file after its reply reached the client, so the test waits for it.
  // Four are due: password login, cookie login, two-step password and two-step code. The exact
  // comparison afterwards also catches a request logged twice.
  while (loginLines() < before + 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(loginLines(), before + 4);
  const std::string log = server_->output();
  EXPECT_THAT(log, HasSubstr("password login for \"plain\": success (persistent)"));
  for (const auto& secret : secrets) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

// --- a second server: state across restarts, switches from the command line ---

TEST_F(DevServer, RememberedLoginsSurviveARestartAndSwitchesComeFromTheCommandLine) {
  LoginAnswer persistent = login("username=plain&password=pw-Plain-7781&persistent=true");
  const std::string cookie = persistent.body["cookie"];
  // Read straight after the reply, so the server must have written the file by the time it answers
  // a persistent login.
  EXPECT_THAT(readFile(folder_->path() / "state/remembered_logins.json"),
              Not(HasSubstr(cookie)));  // only a digest is kept
  EXPECT_THAT(readFile(folder_->path() / "state/remembered_logins.json"),
              HasSubstr(sha256Hex(cookie)));

  TempDir other("fzw-devserver-second-");
  std::vector<std::string> arguments = serverArguments();
  for (const std::string more :
       {"--status", "/news/*=503", "--launcher-version", "2.0.0", "--delay", "/status=10"}) {
    arguments.push_back(more);
  }
  // The first server keeps running. The second has its own folder for port, certificate and log
  // but the same state folder, so it can know the cookie only from the file the first one wrote.
  DevServerProcess second(other.path(), arguments);
  HttpsReply cookieLogin = second.post("/api/login?format=json", "cookie=" + cookie);
  EXPECT_EQ(json::parse(cookieLogin.body)["success"], "true");
  EXPECT_EQ(second.get("/news/launcher").status, 503);
  EXPECT_EQ(json::parse(second.get("/launcher/linux/fzw_launcher.json").body)[0]["version"],
            "2.0.0");
  second.post("/control/reset", "");  // back to the command line's switches, not to none
  EXPECT_EQ(second.get("/news/launcher").status, 503);
  EXPECT_EQ(second.stop().exitCode, 0);
}

TEST(DevServerCommandLine, BadStartsExitWithAReason) {
  TempDir folder("fzw-devserver-bad-");
  folder.write("accounts.json", R"({"accounts": [{"username": "a"}]})");
  folder.write("not-a-tree/readme", "x");
  // Exit code 2 stands for an argument that cannot be accepted as given, 1 for arguments that are
  // fine but name a file or folder whose content is unusable.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
      {{"--port", "70000"}, 2, "give a port from 0 to 65535"},
      {{"--status", "/x=abc"}, 2, "is not a whole number"},
      {{"--rate", "fast"}, 2, "give bytes a second"},
      {{"--launch"}, 2, "unknown argument --launch"},
      {{"--accounts", (folder / "accounts.json").string(), "--port", "0"},
       1,
       "has no \"password\""},
      {{"--content", (folder / "not-a-tree").string(), "--port", "0"}, 1, "is not a content tree"},
  };
  for (const auto& [arguments, code, message] : cases) {
    std::vector<std::string> argv = {FZW_DEVSERVER_PATH, "--ca-out", (folder / "ca.pem").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // runProcess waits for the end of the program, so every row has to be one that makes the
    // server give up by itself.
    ProcessResult result = runProcess(argv);
    EXPECT_EQ(result.exitCode, code) << message;
    EXPECT_THAT(result.err, HasSubstr(message));
  }
}

}  // namespace
}  // namespace fzw::test
