#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace fzw::devserver {

// One line per request: time, peer, method, path, status, body size and duration. Only the path
// is written, never the query, the body or a header, so no password, cookie or code reaches it.
// Notes from the routes (the outcome of a login) go to the same place. Safe from any thread.
class RequestLog {
 public:
  RequestLog(std::ostream& out, bool enabled);

  void request(const httplib::Request& request, const httplib::Response& response,
               std::optional<std::chrono::milliseconds> took);
  void note(const std::string& line);

 private:
  void write(const std::string& line);

  std::ostream& out_;
  bool enabled_;
  std::mutex lock_;
};

}  // namespace fzw::devserver
