#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "account_server.h"
#include "content_tree.h"
#include "devserver_options.h"
#include "persistent_cookies.h"
#include "request_log.h"
#include "switchboard.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace fzw::devserver {

// The local backend: every server the launcher talks to, on one HTTPS port. Makes its
// certificates and writes the CA certificate when it is built; `bind` takes the port, `run`
// answers requests until `stop`.
class DevServer {
 public:
  DevServer(const DevServerOptions& options, std::ostream& log);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds the port (a free one for port 0) and returns it; connections queue from here on.
  int bind();
  void run();
  void stop();  // from any thread

  // "https://127.0.0.1:8443": how clients reach this server.
  std::string origin() const;

 private:
  void makeTlsServer();
  void addRoutes();
  void addControlRoutes();
  void addMirrorRoutes();
  void addSiteRoutes();
  void handleLogin(const httplib::Request& request, httplib::Response& response);
  void serveMirrorList(httplib::Response& response);
  void serveLauncherInfo(httplib::Response& response);
  void serveSiteFile(const httplib::Request& request, httplib::Response& response);
  void answerSwitches(httplib::Response& response);
  bool applySwitches(const httplib::Request& request, httplib::Response& response);

  DevServerOptions options_;
  RequestLog log_;
  Switchboard switches_;
  PersistentCookies cookies_;
  AccountServer accounts_;
  std::optional<ContentTree> content_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
};

}  // namespace fzw::devserver
