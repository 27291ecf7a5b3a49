/*
 * Drives the launcher's state machine through complete logins against a local TLS server and
 * checks the requests sent, the messages shown and the state reached. A case queues one server
 * handler per expected connection and puts the window's replies into the input queue, then calls
 * start(), which runs the machine until it stops or throws. Afterwards the case reads the output
 * queue, the server's recorded requests and what the test launcher noted in stoppedAt, pauses and
 * patchRuns. Tables of replies build a new server, environment, queues and launcher for each
 * entry, so that nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "accounts/saved_logins_store.h"
#include "core/log.h"
#include "core/texts.h"
#include "net/transport_error.h"
#include "support/tls_test_server.h"
#include "test_launcher.h"

namespace fzw::test {
namespace {

using namespace std::chrono_literals;
using Handler = TlsTestServer::Handler;

const char* const kJson = "application/json";

// One connection: read the request, then answer with status, JSON type and body.
Handler answer(int status, const std::string& body,
               HeaderList headers = {{"Content-Type", kJson}}) {
  // Captures by value, because the handler runs after this function has returned and its arguments
  // may be gone.
  return [=](TlsTestConnection& c) {
    if (c.readRequest()) c.sendResponse(status, headers, body);
  };
}

// One connection: read the request, then send `bytes` as they stand and close.
Handler answerRaw(const std::string& bytes) {
  return [=](TlsTestConnection& c) {
    // No headers are added, so the bytes themselves can be a broken status line or promise more
    // body than they hold.
    if (c.readRequest()) c.send(bytes);
  };
}

Handler closeWithoutReply() {
  return [](TlsTestConnection& c) {
    // Reading the request first means the form has been received, so the launcher sees a missing
    // reply and not a failed connection.
    if (c.readRequest()) c.close();
  };
}

// Builds the exact bytes of a login request: the fixed lines in the order they are sent, then the
// caller's headers, a blank line and the body. Content-Length counts the encoded body, so
// "queueToken=q+1" gives 14. Comparing against this also catches headers that an HTTP library adds
// by itself.
std::string expectedRequest(const std::string& hostPort, const HttpHeaders& headers,
                            const std::string& body) {
  std::string raw = "POST /api/login?format=json HTTP/1.1\r\n";
  raw += "Host: " + hostPort + "\r\n";
  raw += "Accept-Encoding: identity\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
  return raw + "\r\n" + body;
}

// The name and password hold characters that matter in a form: a space becomes "+", "@" becomes
// %40, "&" becomes %26, "=" becomes %3D, and the two UTF-8 bytes of "é" are encoded one by one as
// %C3%A9.
const Credentials kAnn{"ann smith", "p@ss w&rd=\xC3\xA9", false};
const std::string kAnnPasswordForm =
    "username=ann+smith&password=p%40ss+w%26rd%3D%C3%A9&persistent=false";

// A launcher against a fresh TLS server; each connection takes the next queued handler.
class LoginExchange : public ::testing::Test {
 protected:
  // env_ needs the address and CA file of a server that already exists, and launcher_ needs that
  // environment and both queues. Members are built in the order of their declaration, so that
  // order must stay.
  LoginExchange()
      : server_([](TlsTestConnection& c) { c.close(); }),
        env_(server_.hostPort(), server_.caFile().string()),
        launcher_(input_, output_) {
    get_saved_logins();
  }

  void queue(std::initializer_list<Handler> handlers) {
    // The order given is the order of the connections, so a case lists its handlers as the login
    // will meet them.
    for (const auto& h : handlers) server_.queueHandler(h);
  }

  // Runs the machine from start with one account submitted; returns the messages that follow
  // the first GUI_Authing status (checking what comes before it).
  // `answers` are the window's later replies (two-step codes), taken after the account.
  std::vector<LauncherMessage> login(const Credentials& account,
                                     std::vector<WindowReply> answers = {}) {
    // start() returns only after the run has ended, so everything the window will answer has to be
    // queued before it. The account goes first because GetCredentials is the first state to take a
    // reply.
    input_.put(account);
    for (auto& a : answers) input_.put(std::move(a));
    launcher_.start();
    auto messages = takeMessages(output_);
    const std::vector<LauncherMessage> opening = {
        status(""), status("Please enter your username and password."), status(texts::GUI_Authing)};
    // EXPECT is used since ASSERT cannot return from a function with a result; the check after it
    // keeps the iterators below within the vector.
    EXPECT_GE(messages.size(), opening.size());
    if (messages.size() < opening.size()) return messages;
    EXPECT_EQ(std::vector<LauncherMessage>(messages.begin(), messages.begin() + 3), opening);
    return {messages.begin() + 3, messages.end()};
  }

  // The form that opens a login, whether it carries a password or a saved cookie, goes out with
  // HEADERS(), which includes the User-Agent.
  std::string expectedPasswordRequest(const std::string& body) const {
    return expectedRequest(server_.hostPort(), FZWLauncher::HEADERS(), body);
  }
  // The follow-up forms for a two-step code or a queue token carry the content type alone, without
  // a User-Agent.
  std::string expectedShortRequest(const std::string& body) const {
    return expectedRequest(server_.hostPort(),
                           {{"Content-type", "application/x-www-form-urlencoded"}}, body);
  }

  TlsTestServer server_;
  LauncherEnvironment env_;
  GuiToLauncherQueue input_;
  LauncherToGuiQueue output_;
  TestLauncher launcher_;
};

TEST_F(LoginExchange, PasswordLoginSendsExactlyThePasswordFormAndLaunches) {
  queue(
      {answer(200, R"({"success": "true", "cookie": "play-1", "gameserver": "gs.example:7198"})")});
  // A plain success shows nothing after GUI_Authing.
  EXPECT_EQ(login(kAnn), std::vector<LauncherMessage>{});

  // stoppedAt is set when the test launcher ends the run at a state, and also records whether the
  // credentials and the connection were still held there. It has to be checked before it is read.
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "LaunchGame");
  // A reply that could be read closes its connection before the next state is entered.
  EXPECT_FALSE(launcher_.stoppedAt->connectionKept);
  EXPECT_EQ(launcher_.cookie, "play-1");
  EXPECT_EQ(launcher_.gameserver, "gs.example:7198");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw, expectedPasswordRequest(kAnnPasswordForm));
  // Without this check, an empty User-Agent would satisfy the comparison below as well.
  EXPECT_FALSE(settings().UserAgent.empty());
  EXPECT_EQ(FZWLauncher::HEADERS(),
            (HttpHeaders{{"Content-type", "application/x-www-form-urlencoded"},
                         {"User-Agent", settings().UserAgent}}));
}

TEST_F(LoginExchange, RememberMeAndEmptyPasswordAreSentAsTheyAre) {
  queue({answer(200, R"({"success": "true"})"), answer(200, R"({"success": "true"})")});
  login({"bo", "", true});
  // No saved cookie: an empty password box goes out as an empty password.
  EXPECT_EQ(server_.requests().at(0).body, "username=bo&password=&persistent=true");
  // A password login tolerates a success without these members and stores placeholder texts in
  // their place. A cookie login without a game server is refused instead, as
  // RefusedCookieLoginKeepsTheSavedAccount shows.
  EXPECT_EQ(launcher_.cookie, "NoCookieGiven");
  EXPECT_EQ(launcher_.gameserver, "NoServerGiven");
}

TEST_F(LoginExchange, EachExchangeOpensItsOwnConnection) {
  queue({answer(200, R"({"success": "partial", "responseToken": "tok"})"),
         answer(200, R"({"success": "true", "cookie": "c", "gameserver": "g"})")});
  login(kAnn, {TwoStepCode("123456")});
  // The password form and the code form make two requests, and the matching count of connections
  // shows that the first one is not reused.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.connectionCount(), 2);
}

TEST_F(LoginExchange, SavedCookieInThePasswordBoxSendsTheCookieForm) {
  // The launcher picks the form by comparing the password box with the cookie saved for that
  // account. When they match, the cookie is sent alone, without username or persistent.
  ASSERT_TRUE(save_login("cara", "remembered+cookie/1"));
  queue({answer(200, R"({"success": "true", "gameserver": "gs:1", "cookie": "ignored"})")});
  EXPECT_EQ(login({"cara", "remembered+cookie/1", true}), std::vector<LauncherMessage>{});

  // "+" has to become %2B, since a bare "+" in a form means a space and would change the cookie.
  EXPECT_EQ(server_.requests().at(0).raw,
            expectedPasswordRequest("cookie=remembered%2Bcookie%2F1"));
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "LaunchGame");
  // The cookie that was sent becomes the play cookie; the reply's "cookie" is not read.
  EXPECT_EQ(launcher_.cookie, "remembered+cookie/1");
  EXPECT_EQ(launcher_.gameserver, "gs:1");
}

TEST_F(LoginExchange, TypedPasswordOfASavedAccountSendsThePasswordForm) {
  ASSERT_TRUE(save_login("cara", "remembered-cookie"));
  queue({answer(200, R"({"success": "true"})")});
  // The text differs from the saved cookie, so it is treated as a password although the account is
  // saved.
  login({"cara", "typed-password", true});
  EXPECT_EQ(server_.requests().at(0).body, "username=cara&password=typed-password&persistent=true");
}

// A cookie login that the server refuses: the banner (or the launcher's text), no password
// clearing, the account stays saved, back to GetCredentials for new input.
TEST_F(LoginExchange, RefusedCookieLoginKeepsTheSavedAccount) {
  struct Case {
    const char* body;
    std::string shown;
  };
  // For a cookie login the one way forward is "success" as the text "true" together with a game
  // server other than "no-server". "partial" and "delayed" are not followed here, even with a
  // token: no code is asked for and no queue is joined.
  const Case cases[] = {
      {R"({"success": "false", "banner": "Cookie expired"})", "Cookie expired"},
      {R"({"success": "true"})", texts::ERR_InvalidLogin},  // no game server
      {R"({"success": "true", "gameserver": "no-server"})", texts::ERR_InvalidLogin},
      {R"({"success": "partial", "responseToken": "t"})", texts::ERR_InvalidLogin},
      {R"({"success": "delayed", "queueToken": "q", "banner": "Busy"})", "Busy"},
      {R"({"success": true, "gameserver": "gs"})", texts::ERR_InvalidLogin},  // not text
      // A banner that is null or not text counts as none.
      {R"({"success": "false", "banner": null})", texts::ERR_InvalidLogin},
      {R"({"success": "false", "banner": 404})", texts::ERR_InvalidLogin},
      {R"({"success": "true", "banner": {"text": "x"}})", texts::ERR_InvalidLogin},
  };
  // The objects are built in order of dependence: the environment points at this entry's server,
  // and the launcher comes after both. They are destroyed in reverse, which brings the fixture's
  // own environment back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TlsTestServer server;
    LauncherEnvironment env(server.hostPort(), server.caFile().string());
    server.setHandler(answer(200, c.body));
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    TestLauncher launcher(input, output);
    get_saved_logins();
    ASSERT_TRUE(save_login("dee", "dee-cookie"));
    input.put(Credentials{"dee", "dee-cookie", true});
    launcher.start();
    auto messages = takeMessages(output);
    // Three opening messages and the error. A LAUNCHER_CLEAR_PASSWORD would make five.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages.back(), error(c.shown));
    EXPECT_EQ(server.requests().at(0).body, "cookie=dee-cookie");
    ASSERT_TRUE(launcher.stoppedAt);
    EXPECT_EQ(launcher.stoppedAt->state, "GetCredentials");
    // The submitted account is dropped so that GetCredentials waits for input; keeping it would
    // send the refused cookie again.
    EXPECT_FALSE(launcher.stoppedAt->credentials);
    EXPECT_EQ(get_cookie_for_login("dee"), "dee-cookie");
  }
}

// What LoginResponse makes of each reply to a password login.
struct ReplyCase {
  const char* name;
  Handler reply;
  std::vector<LauncherMessage> messages;  // after GUI_Authing
  // An empty text means that the test launcher recorded no stop, and the run is judged by the
  // launcher's own fields.
  const char* endState;                   // "" when the run ends in LoginResponse itself
  bool credentialsKept;
  // Compared when endState names a state. Runs that end in LoginResponse are checked for a closed
  // connection instead.
  bool connectionKept;
};

// The replies fall into groups. A JSON object is acted on after its connection is closed. A status
// other than 200, or no valid status line, shows ERR002 or ERR006, drops the credentials and goes
// back to GetCredentials with the connection still held. A body that is incomplete or does not
// parse shows ERR001 and exits the launcher.
TEST_F(LoginExchange, EveryReplyLeadsWhereItShould) {
  const std::string err001 = std::string("ERR001: ") + texts::ERR_JSONParseError;
  // Status 503 shares this text with a server that sends no usable status line; other statuses
  // that are not 200 are shown with their number under ERR002.
  const std::string err006 = std::string("ERR006: ") + texts::ERR_AccServerDown;
  const auto exit = LauncherMessage::bare(LAUNCHER_EXIT);
  const auto clear = LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD);
  // Some entries look alike but test different rules. The "body cut short" entry holds a complete
  // object of 19 bytes, yet 100 were announced, so it must not count as a success. An unknown
  // "success" value, JSON true included, ends the run without any message, while a missing one is
  // a refusal. A "delayed" reply without a token still shows its wait before the error.
  const ReplyCase cases[] = {
      {"refused with banner",
       answer(200, R"({"success": "false", "banner": "Wrong!"})"),
       {error("Wrong!"), clear},
       "GetCredentials",
       false,
       false},
      {"refused without banner",
       answer(200, R"({"success": "false"})"),
       {error(texts::ERR_InvalidLogin), clear},
       "GetCredentials",
       false,
       false},
      {"no success member",
       answer(200, R"({"banner": "Who?"})"),
       {error("Who?"), clear},
       "GetCredentials",
       false,
       false},
      {"success as JSON true",
       answer(200, R"({"success": true, "cookie": "c"})"),
       {},
       "",
       true,
       false},
      {"unknown success", answer(200, R"({"success": "maybe"})"), {}, "", true, false},
      // A banner that is null or not text counts as none.
      {"banner null",
       answer(200, R"({"success": "false", "banner": null})"),
       {error(texts::ERR_InvalidLogin), clear},
       "GetCredentials",
       false,
       false},
      {"banner a number",
       answer(200, R"({"success": "false", "banner": 12})"),
       {error(texts::ERR_InvalidLogin), clear},
       "GetCredentials",
       false,
       false},
      {"banner a list",
       answer(200, R"({"success": "false", "banner": ["Wrong!"]})"),
       {error(texts::ERR_InvalidLogin), clear},
       "GetCredentials",
       false,
       false},
      {"banner true",
       answer(200, R"({"banner": true})"),
       {error(texts::ERR_InvalidLogin), clear},
       "GetCredentials",
       false,
       false},
      // A repeated member counts with its last value, as in a parsed JSON object.
      {"repeated member",
       answer(200, R"({"success": "false", "banner": "No", "success": "true", "cookie": "c"})"),
       {},
       "LaunchGame",
       true,
       false},
      // Only top-level members count; nested ones of the same name are not read.
      {"nested members",
       answer(200, R"({"x": {"success": "false", "banner": ["b", {"banner": 1}]}, )"
                   R"("success": "false", "y": [{"banner": "nested"}]})"),
       {error(texts::ERR_InvalidLogin), clear},
       "GetCredentials",
       false,
       false},
      {"redirect",
       answer(302, "", {{"Location", "https://elsewhere.example/"}}),
       {error("ERR002: " + texts::nonOkResponse(302))},
       "GetCredentials",
       false,
       true},
      {"server error",
       answer(500, R"({"success": "true"})"),
       {error("ERR002: " + texts::nonOkResponse(500))},
       "GetCredentials",
       false,
       true},
      {"unavailable", answer(503, "down"), {error(err006)}, "GetCredentials", false, true},
      {"closed without reply", closeWithoutReply(), {error(err006)}, "GetCredentials", false, true},
      {"not an HTTP status line",
       answerRaw("SSH-2.0-OpenSSH_9.2\r\n\r\n"),
       {error(err006)},
       "GetCredentials",
       false,
       true},
      {"malformed status code",
       answerRaw("HTTP/1.1 2xx OK\r\nContent-Length: 2\r\n\r\n{}"),
       {error(err006)},
       "GetCredentials",
       false,
       true},
      {"not JSON",
       answer(200, "<html>hello</html>", {{"Content-Type", "text/html"}}),
       {error(err001), exit},
       "",
       true,
       true},
      {"empty body", answer(200, ""), {error(err001), exit}, "", true, true},
      {"text after the object",
       answer(200, R"({"success": "true"} {"success": "true"})"),
       {error(err001), exit},
       "",
       true,
       true},
      {"body cut short",
       answerRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"success\": \"true\"}"),
       {error(err001), exit},
       "",
       true,
       true},
      {"partial without token",
       answer(200, R"({"success": "partial", "banner": "Code?"})"),
       {error(std::string("ERR005: ") + texts::ERR_TFAWithoutToken), exit},
       "",
       true,
       false},
      {"delayed without token",
       answer(200, R"({"success": "delayed", "eta": 30})"),
       {status(texts::queueStatus(30)),
        error(std::string("ERR007: ") + texts::ERR_DelayWithoutToken), exit},
       "",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsTestServer server;
    LauncherEnvironment env(server.hostPort(), server.caFile().string());
    server.queueHandler(c.reply);
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    TestLauncher launcher(input, output);
    input.put(kAnn);
    launcher.start();
    auto messages = takeMessages(output);
    // Guards the begin() + 3 below, which skips the opening messages that login() checks in the
    // other cases.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(std::vector<LauncherMessage>(messages.begin() + 3, messages.end()), c.messages);
    // The account was taken, and nothing put it back.
    EXPECT_TRUE(input.empty());
    const std::string endState = c.endState;
    if (endState.empty()) {
      EXPECT_FALSE(launcher.stoppedAt);
      EXPECT_EQ(launcher.credentials.has_value(), c.credentialsKept);
      // Both a connection that was never kept and one that was closed satisfy this.
      EXPECT_EQ(launcher.connection != nullptr && launcher.connection->isOpen(), false)
          << "Off closes the connection; a readable reply closes it too";
    } else {
      ASSERT_TRUE(launcher.stoppedAt);
      EXPECT_EQ(launcher.stoppedAt->state, endState);
      EXPECT_EQ(launcher.stoppedAt->credentials.has_value(), c.credentialsKept);
      EXPECT_EQ(launcher.stoppedAt->connectionKept, c.connectionKept);
    }
    // A failed reply is not followed by another attempt.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// These bodies parse, so they do not take the ERR001 path of a broken document. The state throws
// instead, and the exception leaves start().
TEST_F(LoginExchange, ReplyThatIsJsonButNotAnObjectEscapesTheState) {
  for (const char* body : {"[1, 2]", "3", "null", "\"true\""}) {
    SCOPED_TRACE(body);
    TlsTestServer server;
    LauncherEnvironment env(server.hostPort(), server.caFile().string());
    server.queueHandler(answer(200, body));
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    TestLauncher launcher(input, output);
    input.put(kAnn);
    EXPECT_THROW(launcher.start(), std::runtime_error);
    // The machine still names the state that threw, so a report of the failure can tell where it
    // happened.
    EXPECT_EQ(launcher.state(), "LoginResponse");
    EXPECT_EQ(takeMessages(output).size(), 3u);  // nothing after GUI_Authing
  }
}

TEST_F(LoginExchange, TwoStepCodeLoopsUntilTheServerAccepts) {
  // Each "partial" reply hands out a new token that belongs to the next code. The second reply has
  // no banner, which gives an empty prompt.
  queue({answer(200, R"({"success": "partial", "responseToken": "tok 1", "banner": "Code:"})"),
         answer(200, R"({"success": "partial", "responseToken": "tok/2"})"),
         answer(200, R"({"success": "true", "cookie": "c2", "gameserver": "g2"})")});
  // The second code is empty and is sent as it is.
  const std::vector<WindowReply> codes = {TwoStepCode("123 456"), TwoStepCode("")};
  const auto request_tfa = [](const std::string& banner) {
    return LauncherMessage::with(LAUNCHER_REQUEST_TFA, {banner});
  };
  // Each round clears the status line, asks for the code, and shows GUI_Authing once the code is
  // in.
  EXPECT_EQ(login(kAnn, codes), (std::vector<LauncherMessage>{
                                    status(""), request_tfa("Code:"), status(texts::GUI_Authing),
                                    status(""), request_tfa(""), status(texts::GUI_Authing)}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The space in "123 456" is sent as "+" and not stripped, so the server sees the code as it was
  // typed.
  EXPECT_EQ(requests[1].raw, expectedShortRequest("appToken=123+456&authToken=tok+1"));
  // The token is "tok/2" from the second reply; sending the first one again would fail here.
  EXPECT_EQ(requests[2].raw, expectedShortRequest("appToken=&authToken=tok%2F2"));
  EXPECT_FALSE(requests[1].header("User-Agent"));
  // The last code entered replaces the earlier one, even when it is empty.
  EXPECT_EQ(launcher_.appToken, "");
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "LaunchGame");
  EXPECT_EQ(launcher_.cookie, "c2");
}

// A two-step prompt whose banner is null or not text shows the empty prompt and goes on.
TEST_F(LoginExchange, TwoStepBannerThatIsNoTextShowsTheEmptyPrompt) {
  for (const char* banner : {"null", "7", "true", "[\"Code:\"]", "{\"text\": \"Code:\"}"}) {
    SCOPED_TRACE(banner);
    TlsTestServer server;
    LauncherEnvironment env(server.hostPort(), server.caFile().string());
    server.queueHandler(
        answer(200, std::string(R"({"success": "partial", "responseToken": "tok", "banner": )") +
                        banner + "}"));
    server.queueHandler(answer(200, R"({"success": "true", "cookie": "c", "gameserver": "g"})"));
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    TestLauncher launcher(input, output);
    input.put(kAnn);
    input.put(TwoStepCode("123456"));
    launcher.start();
    const auto messages = takeMessages(output);
    // Three opening messages, then the cleared status, the prompt and GUI_Authing for the code.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(
        std::vector<LauncherMessage>(messages.begin() + 3, messages.end()),
        (std::vector<LauncherMessage>{status(""), LauncherMessage::with(LAUNCHER_REQUEST_TFA, {""}),
                                      status(texts::GUI_Authing)}));
    ASSERT_TRUE(launcher.stoppedAt);
    EXPECT_EQ(launcher.stoppedAt->state, "LaunchGame");
    // A banner that cannot be shown does not keep the token in the same reply from being used.
    EXPECT_EQ(server.requests().at(1).body, "appToken=123456&authToken=tok");
  }
}

// The player presses go while the version check runs; the check fails with ERR001, whose box
// unlocks the controls in the middle of the patch run, and a second press queues a second
// account. The two-step state drops that stale account and takes the code that follows.
TEST_F(LoginExchange, AStaleAccountInTheQueueIsDroppedByTheTwoStepState) {
  std::vector<std::string> warnings;
  // The sink writes into a local vector by reference, so the previous sink must be back in place
  // before this test returns.
  const LogSink previous =
      setLogSink([&](const LogRecord& r) { warnings.push_back(r.message); }, LogLevel::Warning);
  // The first handler serves the version check, which realVersionCheck turns on below; the
  // password form and the code form get the other two.
  queue({answer(200, "<html>not the launcher document</html>", {{"Content-Type", "text/html"}}),
         answer(200, R"({"success": "partial", "responseToken": "tok", "banner": "Code:"})"),
         answer(200, R"({"success": "true", "cookie": "c", "gameserver": "g"})")});
  const Credentials second{"bo", "second press", false};
  // The order in the queue is the point of the case: GetCredentials takes the first account, and
  // the second one then lies in front of the code that the two-step state waits for.
  input_.put(kAnn);
  input_.put(second);
  input_.put(TwoStepCode("123456"));
  launcher_.realVersionCheck = true;
  EXPECT_NO_THROW(launcher_.start());
  // Restored ahead of the first ASSERT, which would leave the function early. An exception from
  // start() cannot skip this line either, since EXPECT_NO_THROW catches it.
  setLogSink(previous, LogLevel::Warning);

  const auto messages = takeMessages(output_);
  ASSERT_GE(messages.size(), 2u);
  // Index 0 is the cleared status line. The failed version check comes next, and the login goes on
  // regardless.
  EXPECT_EQ(messages[1], error(std::string("ERR001: ") + texts::ERR_JSONParseError));
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "LaunchGame");
  // One patch run, for the first account: the second press started nothing.
  EXPECT_EQ(launcher_.patchRuns, std::vector<Credentials>{kAnn});
  EXPECT_EQ(launcher_.appToken, "123456");
  EXPECT_TRUE(input_.empty());
  const auto requests = server_.requests();
  // The version check is request 0, so the code form is request 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, "appToken=123456&authToken=tok");
  // One dropped reply gives one warning. Its text names the kind of reply and the state, not the
  // account itself.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "GetTFACode dropped an account from the window while it waited for another "
                       "kind of reply"),
            1);
}

// Each waiting state takes only the kind of reply it waits for; stale ones of other kinds go.
TEST_F(LoginExchange, GetCredentialsTakesOnlyAnAccount) {
  // Ending at Patch keeps the server out of this case, so no handler is queued.
  launcher_.stopAtPatch = true;
  input_.put(TwoStepCode("stale code"));
  // A code without a value is what a cancelled dialog sends. It is just as stale here and must not
  // be taken for a cancelled login.
  input_.put(TwoStepCode(std::nullopt));
  input_.put(WindowReply(true));
  input_.put(kAnn);
  launcher_.start();
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "Patch");
  EXPECT_EQ(launcher_.patchRuns, std::vector<Credentials>{kAnn});
  EXPECT_TRUE(input_.empty());
}

TEST_F(LoginExchange, CancelledTwoStepDialogAsksForNewCredentials) {
  // A single handler is enough, because a cancelled dialog sends nothing more to the server.
  queue({answer(200, R"({"success": "partial", "responseToken": "tok"})")});
  // No GUI_Authing follows the prompt. An empty code, in contrast, is submitted like any other.
  EXPECT_EQ(login(kAnn, {TwoStepCode(std::nullopt)}),
            (std::vector<LauncherMessage>{status(""),
                                          LauncherMessage::with(LAUNCHER_REQUEST_TFA, {""})}));
  EXPECT_EQ(server_.requests().size(), 1u);
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "GetCredentials");
  // The account is forgotten, so the player has to enter it again before another login.
  EXPECT_FALSE(launcher_.stoppedAt->credentials);
}

// "delayed" makes the launcher wait and then send the queue token, until another kind of reply
// arrives. The first reply's 2.9 is cut to 2 seconds. The second has no "eta" and gets the default
// of 5, not the earlier wait.
TEST_F(LoginExchange, QueueLoopUsesTheLatestTokenAndWait) {
  queue({answer(200, R"({"success": "delayed", "eta": 2.9, "queueToken": "q 1"})"),
         answer(200, R"({"success": "delayed", "queueToken": "q&2"})"),
         answer(200, R"({"success": "true", "cookie": "c", "gameserver": "g"})")});
  EXPECT_EQ(login(kAnn), (std::vector<LauncherMessage>{status(texts::queueStatus(2)),
                                                       status(texts::queueStatus(5))}));
  EXPECT_EQ(launcher_.pauses, (std::vector<std::chrono::milliseconds>{2s, 5s}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].raw, expectedShortRequest("queueToken=q+1"));
  // The second request carries the second reply's token, with its "&" encoded as %26 so that it
  // does not start a new form field.
  EXPECT_EQ(requests[2].raw, expectedShortRequest("queueToken=q%262"));
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "LaunchGame");
}

TEST_F(LoginExchange, QueueWaitIsAWholeNumberOfAtLeastOneSecond) {
  struct Case {
    const char* eta;  // the member as JSON, or nullptr when absent
    // The number shown to the player, which may be zero or negative.
    long long shown;
    // The pause actually made, which is never shorter than one second so that the launcher cannot
    // flood the server.
    std::chrono::milliseconds waited;
  };
  // Fractions are cut towards zero, so -2.9 shows -2 and not -3, and the pause is then raised to 1
  // s. Text is accepted when it is a whole number, and "012" is read as decimal 12, not as octal
  // 10.
  const Case cases[] = {{"0", 0, 1s},     {"-3", -3, 1s},   {"2.9", 2, 2s},       {"-2.9", -2, 1s},
                        {nullptr, 5, 5s}, {"\"7\"", 7, 7s}, {"\"012\"", 12, 12s}, {"1", 1, 1s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eta ? c.eta : "absent");
    TlsTestServer server;
    LauncherEnvironment env(server.hostPort(), server.caFile().string());
    // An absent member is left out of the JSON altogether, which is not the same as sending null.
    const std::string eta = c.eta ? std::string(", \"eta\": ") + c.eta : "";
    server.queueHandler(answer(200, R"({"success": "delayed", "queueToken": "q")" + eta + "}"));
    server.queueHandler(answer(200, R"({"success": "true"})"));
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    TestLauncher launcher(input, output);
    input.put(kAnn);
    launcher.start();
    auto messages = takeMessages(output);
    // The opening three and one queue status; the success that follows adds no message.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3], status(texts::queueStatus(c.shown)));
    EXPECT_EQ(launcher.pauses, std::vector<std::chrono::milliseconds>{c.waited});
    ASSERT_TRUE(launcher.stoppedAt);
    EXPECT_EQ(launcher.stoppedAt->state, "LaunchGame");
  }
}

TEST_F(LoginExchange, QueueWaitThatIsNoWholeNumberEscapesTheState) {
  // The number 2.9 is cut to 2, but the text "2.5" is refused. JSON true does not count as 1, and
  // 1e300 is a whole number too large for any integer type in use.
  for (const char* eta : {"\"soon\"", "\"2.5\"", "true", "[1]", "1e300"}) {
    SCOPED_TRACE(eta);
    TlsTestServer server;
    LauncherEnvironment env(server.hostPort(), server.caFile().string());
    server.queueHandler(answer(
        200, std::string(R"({"success": "delayed", "queueToken": "q", "eta": )") + eta + "}"));
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    TestLauncher launcher(input, output);
    input.put(kAnn);
    EXPECT_THROW(launcher.start(), std::runtime_error);
    EXPECT_EQ(launcher.state(), "LoginResponse");
    // The wait is worked out before the pause begins, so a bad value fails at once.
    EXPECT_TRUE(launcher.pauses.empty());
  }
}

TEST_F(LoginExchange, UnreachableServerEscapesSubmitCredentials) {
  // With no connection there is no reply to judge, so this does not become the ERR006 of a server
  // that closes without answering. The exception leaves the state that sends the form.
  server_.refuseConnections();
  input_.put(kAnn);
  EXPECT_THROW(launcher_.start(), TransportError);
  EXPECT_EQ(launcher_.state(), "SubmitCredentials");
}

TEST_F(LoginExchange, UntrustedCertificateEscapesSubmitCredentials) {
  TlsTestServer other;  // its CA did not sign this server's certificate
  // launcher_ already exists at this point, so the case relies on the CA file being looked up when
  // the connection is made.
  ScopedEnv wrongCa("SSL_CERT_FILE", other.caFile().c_str());
  input_.put(kAnn);
  EXPECT_THROW(launcher_.start(), TransportError);
  // The handshake fails before the form is sent, so the password never reaches a server whose
  // certificate does not check out.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(LoginExchange, OffClosesAConnectionLeftByAFailedReply) {
  queue({answer(503, "")});
  login(kAnn);
  // The 503 leaves the connection open in GetCredentials. That is the condition this case needs,
  // so it is checked before Off is requested.
  ASSERT_TRUE(launcher_.connection);
  EXPECT_TRUE(launcher_.connection->isOpen());
  launcher_.request("Off");
  EXPECT_FALSE(launcher_.connection->isOpen());
  // login() has already emptied the output queue, so the exit message is all that Off adds.
  EXPECT_EQ(takeMessages(output_),
            std::vector<LauncherMessage>{LauncherMessage::bare(LAUNCHER_EXIT)});
}

// Passwords, cookies, tokens and codes never reach the log, standard output or standard error,
// also not through the text of a failure that escapes to the crash report.
TEST_F(LoginExchange, NothingSecretReachesTheLogOrTheConsole) {
  const std::vector<std::string> secrets = {"SECRET-password",    "SECRET-auth-token",
                                            "SECRET-app-code",    "SECRET-queue-token",
                                            "SECRET-play-cookie", "SECRET-saved-cookie"};
  std::string logged;
  // Debug level lets the detailed records through as well, and the trace is collected along with
  // the message, since a secret could slip into either.
  const LogSink previous = setLogSink(
      [&](const LogRecord& r) { logged += r.name + " " + r.message + " " + r.trace + "\n"; },
      LogLevel::Debug);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();

  // The three replies lead through the two-step and the queue state, so the password, both tokens,
  // the code and the play cookie are all handled in one login.
  queue({answer(200, R"({"success": "partial", "responseToken": "SECRET-auth-token"})"),
         answer(200, R"({"success": "delayed", "eta": 1, "queueToken": "SECRET-queue-token"})"),
         answer(200, R"({"success": "true", "cookie": "SECRET-play-cookie", "gameserver": "g"})")});
  login({"ann", "SECRET-password", true}, {TwoStepCode("SECRET-app-code")});
  ASSERT_TRUE(launcher_.stoppedAt);
  EXPECT_EQ(launcher_.stoppedAt->state, "LaunchGame");

  // A cookie login whose reply makes the state fail: the failure's text is what the crash
  // report shows.
  ASSERT_TRUE(save_login("bo", "SECRET-saved-cookie"));
  // Shares the queues and the server with the first launcher, whose run is over, but starts with
  // no state left from it.
  TestLauncher second(input_, output_);
  // "gameserver" is a list where text is expected, with a secret inside it. An error text that
  // quoted the offending value would give the secret away.
  server_.queueHandler(answer(200, R"({"success": "true", "gameserver": ["SECRET-play-cookie"]})"));
  input_.put(Credentials{"bo", "SECRET-saved-cookie", true});
  std::string failure;
  try {
    second.start();
  } catch (...) {
    failure = describeFailure(std::current_exception());
  }
  // Shows that start() did throw. Without this, the search for secrets in an empty text would pass
  // and prove nothing.
  EXPECT_FALSE(failure.empty());

  // Fetching the captured text also ends the capture, so the messages of the checks below reach
  // the console again.
  const std::string printed =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // The sink refers to the local string `logged` and must not outlive it.
  setLogSink(previous, LogLevel::Warning);
  for (const auto& secret : secrets) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in the log: " << logged;
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " printed: " << printed;
    EXPECT_EQ(failure.find(secret), std::string::npos) << secret << " in: " << failure;
  }
}

}  // namespace
}  // namespace fzw::test
