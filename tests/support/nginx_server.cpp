/*
 * Runs a real nginx as a child process for a test and reads back what it logged. The constructor
 * writes the certificates into the temporary folder and then tries one free port after another.
 * For each, startOn writes the configuration, forks, and waits for the pid file before it records
 * pid_ and port_. Until then pid_ stays at -1, which makes stop() do nothing. The configuration,
 * the pid check and the log readers share file names under prefix_, and the log format has to
 * match the fields that parseAccessLog expects.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace fzw::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// execv does not search PATH, so this has to be a full path. When it cannot be run, the child
// exits with 127 and startOn throws.
constexpr const char* nginxProgram = "/usr/sbin/nginx";
// Only a port lost to another process uses up an attempt; other failures throw at once.
constexpr int startAttempts = 8;
constexpr auto startLimit = 15s;
// The time nginx gets between SIGTERM and SIGKILL.
constexpr auto stopLimit = 5s;

// A port that was free a moment ago. Another process may take it before nginx binds it; the
// caller retries with a new one when that happens.
int pickFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then overwrites the address with the choice.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("nginx fixture: cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// With WNOHANG, waitid also returns 0 while the child still runs, and si_pid then stays 0.
// Comparing si_pid with the pid tells the two cases apart.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the process a zombie, so its pid and process group stay reserved until the
  // caller has signalled the group and reaped it.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Polls without reaping, so killGroupAndReap must still follow. The check after the loop catches
// an exit during the last sleep.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  for (const auto end = Clock::now() + limit; Clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (hasExited(pid)) return true;
  }
  return hasExited(pid);
}

// The pid must not have been reaped yet, or its number could belong to another process group by
// now. The wait has no limit, but SIGKILL ends it soon, and a signal that interrupts it only
// repeats it.
void killGroupAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the workers, should any be left
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

NginxServer::NginxServer(std::filesystem::path root, int workerProcesses)
    : NginxServer(std::move(root), [workerProcesses] {
        NginxOptions options;
        options.workerProcesses = workerProcesses;
        return options;
      }()) {}

// caFile_ is written into prefix_ from credentials_, so the class has to declare both of them
// before it: members are initialised in the order of declaration.
NginxServer::NginxServer(std::filesystem::path root, NginxOptions options)
    : prefix_("fzw-nginx-"),
      root_(std::filesystem::absolute(root)),
      options_(options),
      credentials_(devcert::makeServerCredentials({"localhost", "127.0.0.1", "::1"})),
      caFile_(prefix_.write("ca.pem", credentials_.caCertificatePem)) {
  prefix_.write("server.pem", credentials_.serverCertificatePem);
  prefix_.write("server.key", credentials_.serverKeyPem);
  std::filesystem::permissions(prefix_ / "server.key", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
  for (int attempt = 0; attempt < startAttempts; ++attempt) {
    if (startOn(pickFreePort())) return;
  }
  // startOn removes the old error log on each attempt, so this text comes from the last one.
  throw std::runtime_error("nginx fixture: no free port after several attempts:\n" + errorLog());
}

NginxServer::~NginxServer() {
  stop();
}

std::string NginxServer::configuration(int port) const {
  const std::string prefix = prefix_.path().string();
  std::ostringstream config;
  // The user directive only means something to a master started as root; its workers would
  // otherwise run as nobody and could not read the test's private folders.
  if (::geteuid() == 0) config << "user root;\n";
  // With "daemon off" the master remains the forked child, so its pid matches the pid file. The
  // log format's seven fields, separated by tabs, are read by position in parseAccessLog; change
  // both together. The serverDirectives go in as they are, so each needs its own semicolon or
  // braces.
  config << "worker_processes " << options_.workerProcesses << ";\n"
         << "daemon off;\n"
         << "pid " << prefix << "/nginx.pid;\n"
         << "error_log " << prefix << "/error.log warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  types { text/html html; text/plain txt; application/json json; }\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format fzw '$request_method\\t$request_uri\\t$status\\t$body_bytes_sent"
         << "\\t$connection\\t$connection_requests\\t$server_protocol';\n"
         << "  access_log " << prefix << "/access.log fzw;\n"
         << "  client_body_temp_path " << prefix << "/tmp/client_body;\n"
         << "  proxy_temp_path " << prefix << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << prefix << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << prefix << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << prefix << "/tmp/scgi;\n"
         << "  keepalive_timeout 75s;\n"
         << "  keepalive_requests " << options_.keepaliveRequests << ";\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << " ssl" << (options_.http2 ? " http2" : "") << ";\n"
         << "    server_name localhost;\n"
         << "    ssl_certificate " << prefix << "/server.pem;\n"
         << "    ssl_certificate_key " << prefix << "/server.key;\n"
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    root " << root_.string() << ";\n"
         << "    location / { }\n"
         << options_.serverDirectives << "\n"
         << "  }\n"
         << "}\n";
  return config.str();
}

bool NginxServer::startOn(int port) {
  const std::string prefix = prefix_.path().string() + "/";
  // nginx creates its temporary folders itself, but not their parent.
  std::filesystem::create_directories(prefix_ / "tmp");
  // Leftovers of an earlier attempt would mislead this one: an old "Address already in use" in the
  // error log would make a different failure look like a lost port.
  std::filesystem::remove(prefix_ / "nginx.pid");
  std::filesystem::remove(prefix_ / "error.log");
  const std::string configFile = prefix_.write("nginx.conf", configuration(port)).string();
  const std::string errorFile = prefix + "error.log";
  const std::string consoleFile = prefix + "console.log";
  // Everything the child needs is made before fork: only async-signal-safe calls follow it.
  std::vector<const char*> argv = {nginxProgram,       "-p", prefix.c_str(),    "-c",
                                   configFile.c_str(), "-e", errorFile.c_str(), nullptr};
  // The dup2 copies in the child stay open across execv, while this descriptor closes there. The
  // file catches what nginx prints before it opens its error log.
  const int console = ::open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (console < 0) throw std::runtime_error("nginx fixture: cannot open " + consoleFile);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
    // The death signal covers only a parent that dies after the prctl call. If it died earlier,
    // getppid already gives another pid and the child leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(console, STDOUT_FILENO);
    ::dup2(console, STDERR_FILENO);
    ::execv(nginxProgram, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(console);
  if (pid < 0) throw std::runtime_error("nginx fixture: cannot fork");
  ::setpgid(pid, pid);  // also from here, so the group exists whichever side runs first

  if (waitUntilListening(pid)) {
    pid_ = pid;
    port_ = port;
    return true;
  }
  // Noted before SIGTERM is sent, so that an nginx stopped here after a time-out is not taken for
  // one that gave up on its port.
  const bool exited = hasExited(pid);
  if (!exited) ::kill(pid, SIGTERM);
  waitForExit(pid, stopLimit);
  killGroupAndReap(pid);
  const std::string log = errorLog();
  if (exited && log.find("Address already in use") != std::string::npos) return false;
  throw std::runtime_error("nginx fixture: nginx did not start:\n" + log + readFile(consoleFile));
}

// nginx writes its pid file after it has bound its listening socket, so the file holding our
// child's pid means that this nginx, and no other process, owns the port.
bool NginxServer::waitUntilListening(pid_t pid) {
  const auto pidFile = prefix_ / "nginx.pid";
  for (const auto end = Clock::now() + startLimit; Clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    // Looking for an exit first saves waiting out the whole limit when nginx fails at once.
    if (hasExited(pid)) return false;
    std::error_code error;
    if (std::filesystem::exists(pidFile, error)) {
      const std::string content = readFile(pidFile);
      // The newline shows that the pid was written in full: "12" could be the beginning of
      // "1234\n".
      if (!content.empty() && content.back() == '\n' && std::stol(content) == pid) return true;
    }
  }
  return false;
}

void NginxServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);  // fast shutdown: the master stops its workers and leaves
  waitForExit(pid_, stopLimit);
  // Needed after a clean exit too, since waitForExit leaves the zombie and workers may remain.
  killGroupAndReap(pid_);
  pid_ = -1;
}

std::string NginxServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string NginxServer::url(const std::string& path) const {
  // Both "a.txt" and "/a.txt" end in "/a.txt", and an empty path gives "/".
  return "https://" + hostPort() + (path.empty() || path.front() != '/' ? "/" : "") + path;
}

ScopedEnv NginxServer::trustCa() const {
  // Hold the returned object while the client loads its trust store, and keep the server alive as
  // long, since the file lies in its temporary folder.
  return ScopedEnv("SSL_CERT_FILE", caFile_.c_str());
}

std::string NginxServer::errorLog() const {
  std::error_code error;
  if (!std::filesystem::exists(prefix_ / "error.log", error)) return {};
  return readFile(prefix_ / "error.log");
}

std::vector<AccessLogEntry> NginxServer::accessLog() const {
  std::error_code error;
  if (!std::filesystem::exists(prefix_ / "access.log", error)) return {};
  return parseAccessLog(readFile(prefix_ / "access.log"));
}

std::vector<AccessLogEntry> NginxServer::waitForAccessLog(std::size_t count,
                                                          std::chrono::milliseconds timeout) const {
  // Reads the whole log again after each sleep, so a time-out of zero still gives one reading.
  std::vector<AccessLogEntry> entries = accessLog();
  for (const auto end = Clock::now() + timeout; entries.size() < count && Clock::now() < end;
       entries = accessLog()) {
    std::this_thread::sleep_for(10ms);
  }
  return entries;
}

std::vector<AccessLogEntry> NginxServer::parseAccessLog(const std::string& text) {
  std::vector<AccessLogEntry> entries;
  std::size_t start = 0;
  // Text after the last newline is left out, so a line that nginx is still writing is picked up
  // whole by a later call.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> fields;
    std::istringstream line(text.substr(start, end - start));
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    if (fields.size() != 7) continue;
    try {
      // For example, "GET", "/a.txt", "200", "5", "3", "1", "HTTP/1.1" is a 200 reply with 5 body
      // bytes, the first request on connection 3. A field that is no number, or is too large,
      // throws and drops the line.
      entries.push_back({fields[0], fields[1], std::stoi(fields[2]), std::stoull(fields[3]),
                         std::stoull(fields[4]), std::stoi(fields[5]), fields[6]});
    } catch (const std::exception&) {
      // not a line of our format
    }
  }
  return entries;
}

}  // namespace fzw::test
