/*
 * Posts login forms to a local TLS server and checks what LoginConnection makes of each way the
 * exchange can end. The fixture's cases queue a handler that plays the server's side, open a
 * connection to it with short time limits, post a form and look at the LoginReply. A server that
 * breaks off or talks nonsense still yields a reply, with hasStatusLine or bodyComplete false,
 * while one that stays silent raises TransportError. Calling post() or reply() out of turn raises
 * std::logic_error. The CA trust set up by the fixture must be in place before a connection is
 * opened.
 */
#include "net/login_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/transport_error.h"
#include "support/tls_test_server.h"

namespace fzw::test {
namespace {

using namespace std::chrono_literals;

// The stalls in the cases are chosen against these values: 4 s is longer than the first two
// limits, and 60 s is far beyond all three. Raising a limit means checking those stalls again.
const LoginTimeLimits kShortLimits{2s, 1s, 5s};
const HttpHeaders kFormType{{"Content-type", "application/x-www-form-urlencoded"}};

class LoginConnectionTest : public ::testing::Test {
 protected:
  // This handler closes at once, so a connection that no queued handler covers gets no answer
  // instead of hanging the test.
  LoginConnectionTest() : server_([](TlsTestConnection& c) { c.close(); }) {}

  LoginReply exchange(TlsTestServer::Handler handler, const std::string& body = "a=1") {
    server_.queueHandler(std::move(handler));
    LoginConnection connection({"127.0.0.1", server_.port()}, kShortLimits);
    connection.post("/api/login?format=json", kFormType, body);
    // The reply is returned by value, so it stays usable after the connection is destroyed at the
    // end of this function.
    return connection.reply();
  }

  TlsTestServer server_;
  // Initialised from server_, so it has to be declared after it; on teardown the environment is
  // restored before the server goes away.
  ScopedEnv trust_ = server_.trustCa();
};

TEST_F(LoginConnectionTest, EndingWithoutAStatusLineIsAReplyWithoutOne) {
  const std::pair<const char*, TlsTestServer::Handler> cases[] = {
      {"close",
       [](TlsTestConnection& c) {
         if (c.readRequest()) c.close();
       }},
      {"reset",
       [](TlsTestConnection& c) {
         if (c.readRequest()) c.abort();
       }},
      {"other protocol",
       [](TlsTestConnection& c) {
         if (c.readRequest()) c.send("220 ftp ready\r\n");
       }},
      {"bad status code",
       [](TlsTestConnection& c) {
         // The line has the HTTP version but no number where the code belongs, so it counts as no
         // status line at all rather than as status 0.
         if (c.readRequest()) c.send("HTTP/1.1 OK\r\n\r\n");
       }},
  };
  for (const auto& [name, handler] : cases) {
    SCOPED_TRACE(name);
    const LoginReply reply = exchange(handler);
    EXPECT_FALSE(reply.hasStatusLine);
  }
}

TEST_F(LoginConnectionTest, BodyThatBreaksOffIsIncomplete) {
  const std::pair<const char*, TlsTestServer::Handler> cases[] = {
      {"cut short",
       [](TlsTestConnection& c) {
         // The header promises 50 bytes and 6 arrive before the close. The status is still
         // reported, so callers must look at bodyComplete before they read the body.
         if (c.readRequest()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"succ");
       }},
      {"stalls",
       [](TlsTestConnection& c) {
         if (!c.readRequest()) return;
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"succ");
         c.stall(4s);
       }},
      {"too large",
       [](TlsTestConnection& c) {
         // The server sends the full 2 MiB it announces, so an incomplete body here comes from the
         // client refusing to take that much.
         if (c.readRequest()) c.sendResponse(200, {}, std::string(2 * 1024 * 1024, ' '));
       }},
  };
  for (const auto& [name, handler] : cases) {
    SCOPED_TRACE(name);
    const LoginReply reply = exchange(handler);
    EXPECT_TRUE(reply.hasStatusLine);
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.bodyComplete);
  }
}

TEST_F(LoginConnectionTest, ServerThatNeverAnswersRunsIntoTheTimeLimit) {
  // The server stalls far beyond every limit, so a loaded machine cannot let its close arrive
  // first and turn the time-out into a reply without a status line.
  EXPECT_THROW(exchange([](TlsTestConnection& c) {
                 if (c.readRequest()) c.stall(60s);
               }),
               TransportError);
}

TEST_F(LoginConnectionTest, LargeFormGoesOutWithoutAnExpectHeader) {
  // libcurl would ask for "100 Continue" before a body of more than 1 MiB.
  const std::string body = "password=" + std::string(1100 * 1024, 'x');
  const LoginReply reply = exchange(
      [](TlsTestConnection& c) {
        if (c.readRequest()) c.sendResponse(200, {}, "{}");
      },
      body);
  EXPECT_TRUE(reply.bodyComplete);
  EXPECT_EQ(reply.body, "{}");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The whole head is compared, so an added, missing or reordered header fails the case.
  // Content-Length is 9 for "password=" plus 1,126,400, which gives 1126409.
  const std::string head =
      "POST /api/login?format=json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
      "\r\nAccept-Encoding: identity\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nContent-type: application/x-www-form-urlencoded\r\n\r\n";
  const std::string& raw = requests[0].raw;
  // The 4 takes in the blank line that ends the head.
  EXPECT_EQ(raw.substr(0, raw.find("\r\n\r\n") + 4), head);
  EXPECT_EQ(raw.size(), head.size() + body.size());
  // Compared as a bool so that a mismatch does not print two bodies of over a megabyte.
  EXPECT_TRUE(requests[0].body == body);
}

TEST_F(LoginConnectionTest, ClosedConnectionHoldsNoReply) {
  server_.queueHandler([](TlsTestConnection& c) {
    if (c.readRequest()) c.sendResponse(200, {}, "{}");
  });
  LoginConnection connection({"127.0.0.1", server_.port()}, kShortLimits);
  // Before the first post() there is nothing to return, which is a caller's error and not a
  // transport failure.
  EXPECT_THROW(connection.reply(), std::logic_error);
  connection.post("/", kFormType, "");
  EXPECT_EQ(connection.reply().status, 200);
  connection.close();
  // A second close() must be harmless.
  connection.close();
  EXPECT_FALSE(connection.isOpen());
  EXPECT_THROW(connection.reply(), std::logic_error);
  EXPECT_THROW(connection.post("/", kFormType, ""), std::logic_error);
}

// 443 is the default port for HTTPS and is left out. An IPv6 address is put in brackets, with or
// without a port, because its own colons would otherwise run into the port's.
TEST(LoginConnectionHost, HostHeaderNamesThePortOnlyWhenNotTheDefault) {
  EXPECT_EQ(LoginConnection::hostHeaderValue({"www.example.com", 443}), "www.example.com");
  EXPECT_EQ(LoginConnection::hostHeaderValue({"127.0.0.1", 8443}), "127.0.0.1:8443");
  EXPECT_EQ(LoginConnection::hostHeaderValue({"::1", 443}), "[::1]");
  EXPECT_EQ(LoginConnection::hostHeaderValue({"::1", 8443}), "[::1]:8443");
}

}  // namespace
}  // namespace fzw::test
