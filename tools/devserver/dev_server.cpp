/*
 * Answers the launcher's HTTPS requests from one httplib server: logins, mirror files, launcher
 * documents and site pages. Construction loads the accounts and switches, makes the certificates
 * and registers the routes. bind must come before run, because run listens on a socket that is
 * already bound and origin needs the port. A routed request first meets the switches, which may
 * delay it or answer it outright, and then goes to the first route that matches. The control
 * routes change the same switches_ object the other routes read, so a change takes effect without
 * a restart.
 */
#include "dev_server.h"

#include <httplib.h>

#include <fstream>
#include <thread>

#include "dev_certificates.h"
#include "form_fields.h"
#include "served_file.h"
#include "tls_context.h"

namespace fzw::devserver {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWorkerThreads = 32;  // delays and slow transfers hold a thread each
constexpr std::size_t kMaxRequestsPerConnection = 1000;
// httplib refuses a longer request body before a route sees it; 65536 bytes is ample for a login
// form.
constexpr std::size_t kMaxBody = 64 * 1024;
const char* const kJson = "application/json";

// When the request now being handled on this thread began; set by the pre-routing handler.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

bool isLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// A wildcard bind address is no address to connect to, so the matching loopback address stands in
// for it. Other IPv6 addresses get brackets to keep their colons apart from the port: fe80::1
// becomes [fe80::1].
std::string hostForUrl(const std::string& bind) {
  if (bind == "0.0.0.0" || bind.empty()) return "127.0.0.1";
  if (bind == "::") return "[::1]";
  if (bind.find(':') != std::string::npos) return "[" + bind + "]";
  return bind;
}

std::vector<std::string> certificateNames(const DevServerOptions& options) {
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  const std::string bind = options.bind;
  // Wildcard addresses name no host, and the loopback names are already in the list, so only
  // another specific address is added.
  if (bind != "0.0.0.0" && bind != "::" &&
      std::find(names.begin(), names.end(), bind) == names.end()) {
    names.push_back(bind);
  }
  names.insert(names.end(), options.names.begin(), options.names.end());
  return names;
}

// Writes beside the target and then renames, so a reader polling for the file sees the old content
// or the whole new one, never half of it. The folder must already exist.
void writeFileAtomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush brings out write errors while the old file is still in place; the closing brace
    // then closes the stream before the rename.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

void replyJson(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  response.set_content(body.dump() + "\n", kJson);
}

}  // namespace

// The members are built in the order the header declares them, so cookies_ has to stay declared
// before accounts_, which is handed it.
DevServer::DevServer(const DevServerOptions& options, std::ostream& log)
    : options_(options),
      log_(log, !options.quiet),
      switches_(options.launcherVersion),
      cookies_(options.stateDir
                   ? std::optional<fs::path>(*options.stateDir / "remembered_logins.json")
                   : std::nullopt),
      accounts_(DemoAccounts::load(options.accounts), cookies_) {
  for (const auto& [path, status] : options.statusRules) switches_.setStatus(path, status);
  for (const auto& [path, delay] : options.delayRules) switches_.setDelay(path, delay);
  switches_.setContentRate(options.contentRate);
  // Has to follow the command line rules and the rate, so that /control/reset returns to them and
  // not to an empty set of switches.
  switches_.keepAsInitial();
  if (options.content) {
    content_.emplace(*options.content);
    content_->check();
  }
  // Fails at start rather than at the first request when --site names the wrong folder.
  if (!fs::is_regular_file(options.site / "news" / "launcher.html")) {
    throw std::runtime_error("the site folder " + options.site.string() +
                             " has no news/launcher.html");
  }
  makeTlsServer();
  addRoutes();
}

// Defined here because the header only forward-declares SSLServer, and unique_ptr needs the
// complete type to delete it.
DevServer::~DevServer() = default;

void DevServer::makeTlsServer() {
  const auto credentials = devcert::makeServerCredentials(certificateNames(options_));
  writeFileAtomically(options_.caPath(), credentials.caCertificatePem);
  // The callback runs inside the SSLServer constructor, so capturing the local credentials by
  // reference is enough. If it returns false, is_valid below reports it.
  server_ = std::make_unique<httplib::SSLServer>([&credentials](SSL_CTX& context) {
    return configureServerTls(context, credentials.serverCertificatePem, credentials.serverKeyPem);
  });
  if (!server_->is_valid()) throw std::runtime_error("cannot set up TLS for the server");
  // httplib takes ownership of the pool returned here and deletes it when listening ends.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server_->set_keep_alive_max_count(kMaxRequestsPerConnection);
  server_->set_payload_max_length(kMaxBody);
}

int DevServer::bind() {
  // Both ways of binding are brought to one result, the port or a value that is not positive. With
  // port 0 the system picks one and that number is kept; with 8443 the result is 8443, or -1 if
  // the bind fails.
  port_ = options_.port == 0
              ? server_->bind_to_any_port(options_.bind)
              : (server_->bind_to_port(options_.bind, options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    throw std::runtime_error("cannot listen on " + options_.bind + " port " +
                             std::to_string(options_.port) + " (is it in use?)");
  }
  // Written only after the bind has succeeded, so whoever waits for this file can connect as soon
  // as it appears.
  if (options_.readyFile) writeFileAtomically(*options_.readyFile, std::to_string(port_) + "\n");
  return port_;
}

// Blocks the calling thread until stop is called or listening fails.
void DevServer::run() {
  server_->listen_after_bind();
}

void DevServer::stop() {
  server_->stop();
}

// Meaningful only after bind; until then port_ is 0.
std::string DevServer::origin() const {
  return "https://" + hostForUrl(options_.bind) + ":" + std::to_string(port_);
}

// httplib tries routes in the order they were registered and takes the first match. The site route
// matches every GET path, so it must stay last or it would hide the GET routes registered after
// it.
void DevServer::addRoutes() {
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        requestStart = std::chrono::steady_clock::now();
        return applySwitches(request, response) ? httplib::Server::HandlerResponse::Handled
                                                : httplib::Server::HandlerResponse::Unhandled;
      });
  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    std::optional<std::chrono::milliseconds> took;
    if (requestStart) {
      took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - *requestStart);
    }
    // Worker threads are reused, so a request that is answered without reaching the pre-routing
    // handler must not inherit an earlier start time; it is logged without a duration.
    requestStart.reset();
    log_.request(request, response, took);
  });
  server_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // Gives a bare error status a short body, such as "status 404", and leaves alone a JSON error
    // or a streamed body, which has a content provider while body is empty.
    if (response.body.empty() && !response.content_provider_) {
      response.set_content("status " + std::to_string(response.status) + "\n",
                           "text/plain; charset=utf-8");
    }
  });
  server_->set_exception_handler(
      [this](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string what = "unknown failure";
        try {
          // Rethrowing is the way to get at the message inside an exception_ptr. Something not
          // derived from std::exception keeps the default text.
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          what = error.what();
        } catch (...) {
        }
        log_.note("failure: " + what);
        response.status = 500;
        response.set_content("500 " + what + "\n", "text/plain; charset=utf-8");
      });
  server_->Post("/api/login", [this](const httplib::Request& request, httplib::Response& response) {
    handleLogin(request, response);
  });
  addControlRoutes();
  addMirrorRoutes();
  server_->Get(R"(/launcher/(linux|mac|windows)/fzw_launcher\.json)",
               [this](const httplib::Request&, httplib::Response& response) {
                 serveLauncherInfo(response);
               });
  addSiteRoutes();
}

// Returns true when a switch has answered the request, which keeps httplib from routing it. A
// delay alone returns false, so the normal route still answers afterwards.
bool DevServer::applySwitches(const httplib::Request& request, httplib::Response& response) {
  if (request.path.rfind("/control", 0) == 0) return false;  // switches never lock themselves out
  const auto delay = switches_.delayFor(request.path);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  // Looked up after the sleep, so a status set or removed during the delay already counts for this
  // request.
  const auto status = switches_.statusFor(request.path);
  if (!status) return false;
  response.status = *status;
  response.set_content("status " + std::to_string(*status) + " set by a switch of fzw-devserver\n",
                       "text/plain; charset=utf-8");
  return true;
}

void DevServer::handleLogin(const httplib::Request& request, httplib::Response& response) {
  // Only a malformed form is answered here, with 400, for example for the body "a=%zz"; a form
  // that parses gets its status and body from accounts_.
  FormFields form;
  try {
    form = FormFields::parse(request.body);
  } catch (const std::invalid_argument& error) {
    log_.note(std::string("login: ") + error.what());
    replyJson(response, 400, {{"success", "false"}, {"banner", "The login form was malformed."}});
    return;
  }
  LoginReply reply = accounts_.handle(form);
  log_.note("login: " + reply.logLine);
  replyJson(response, reply.status, reply.body);
}

void DevServer::addControlRoutes() {
  using Handler = std::function<void(const httplib::Request&)>;
  // Each entry pairs a path with the change it makes; the loop below adds the loopback check, the
  // error reply and the answer, so a new switch needs only an entry here.
  const std::vector<std::pair<std::string, Handler>> switches = {
      {"/control/status",
       [this](const httplib::Request& r) {
         switches_.setStatus(r.get_param_value("path"), std::stoi(r.get_param_value("code")));
       }},
      {"/control/delay",
       [this](const httplib::Request& r) {
         switches_.setDelay(r.get_param_value("path"),
                            std::chrono::milliseconds(std::stoll(r.get_param_value("ms"))));
       }},
      {"/control/launcher-version",
       [this](const httplib::Request& r) {
         switches_.setLauncherVersion(r.get_param_value("version"));
       }},
      {"/control/rate",
       [this](const httplib::Request& r) {
         switches_.setContentRate(std::stoull(r.get_param_value("bytesPerSecond")));
       }},
      {"/control/reset", [this](const httplib::Request&) { switches_.reset(); }},
  };
  for (const auto& [path, change] : switches) {
    // The handler outlives the local vector, so it keeps its own copy of the change function.
    server_->Post(path, [this, change = change](const httplib::Request& request,
                                                httplib::Response& response) {
      if (!isLoopback(request.remote_addr)) {
        replyJson(response, 403, {{"error", "switches are taken from loopback only"}});
        return;
      }
      try {
        // A missing parameter reads as an empty string, which std::stoi and its relatives reject
        // by throwing, so it ends in the same 400 as a malformed number.
        change(request);
      } catch (const std::exception&) {
        replyJson(response, 400, {{"error", "missing or malformed parameter; see --help"}});
        return;
      }
      answerSwitches(response);
    });
  }
  server_->Get("/control", [this](const httplib::Request& request, httplib::Response& response) {
    if (!isLoopback(request.remote_addr)) {
      replyJson(response, 403, {{"error", "switches are taken from loopback only"}});
      return;
    }
    answerSwitches(response);
  });
}

void DevServer::answerSwitches(httplib::Response& response) {
  replyJson(response, 200, switches_.describe());
}

void DevServer::addMirrorRoutes() {
  for (const char* path : {"/api/mirrors", "/mirrors.txt", "/patches/"}) {
    server_->Get(path, [this](const httplib::Request&, httplib::Response& response) {
      serveMirrorList(response);
    });
  }
  server_->Get(
      R"(/content/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        // The capture is the path below /content/: for /content/a/b it is "a/b". Without a content
        // tree every such path answers 404.
        auto file = content_ ? content_->mirrorFile(request.matches[1].str()) : std::nullopt;
        if (!file) {
          response.status = 404;
          return;
        }
        // The rate is read as each transfer is set up, so /control/rate applies to later requests.
        file->serve(response, switches_.contentRate());
      });
}

void DevServer::serveMirrorList(httplib::Response& response) {
  if (!content_) {
    response.status = 404;
    return;
  }
  // The list is built with origin(), so it points clients back to this server's own port.
  replyJson(response, 200, content_->mirrorList(origin()));
}

void DevServer::serveLauncherInfo(httplib::Response& response) {
  const std::string version = switches_.launcherVersion();
  nlohmann::ordered_json info = {
      {"version", version},
      {"rnotes",
       "Fizzwick Launcher " + version +
           ": the local backend announces this version (fzw-devserver --launcher-version)."},
      {"update", origin() + "/download"}};
  // The document is an array holding one object, and it is the same for all three platforms in the
  // route.
  replyJson(response, 200, nlohmann::ordered_json::array({info}));
}

void DevServer::addSiteRoutes() {
  server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    serveSiteFile(request, response);
  });
}

void DevServer::serveSiteFile(const httplib::Request& request, httplib::Response& response) {
  // The route pattern guarantees a leading slash, so substr(1) is valid. "/" becomes "index",
  // which the second lookup finds as index.html; likewise /news/launcher finds news/launcher.html.
  const std::string path = request.path == "/" ? "index" : request.path.substr(1);
  auto file = ServedFile::find(options_.site, path);
  if (!file) file = ServedFile::find(options_.site, path + ".html");
  if (!file) {
    response.status = 404;
    return;
  }
  // Site files pass a rate of 0, so the content rate switch does not slow them down.
  file->serve(response, 0);
}

}  // namespace fzw::devserver
