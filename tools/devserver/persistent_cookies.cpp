/*
 * Maps digests of login cookies to usernames in memory and, when a file is named, rewrites that
 * file after each new entry.
 */
#include "persistent_cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "secret_token.h"

namespace fzw::devserver {

PersistentCookies::PersistentCookies(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {
  // No lock is needed yet, as no other thread can know the object during construction.
  if (file_) load();
}

void PersistentCookies::remember(const std::string& cookie, const std::string& username) {
  std::lock_guard<std::mutex> guard(lock_);
  usernameByDigest_[sha256Hex(cookie)] = username;
  // Saved under the lock, because all saves share one temporary file name.
  if (file_) save();
}

std::optional<std::string> PersistentCookies::usernameFor(const std::string& cookie) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = usernameByDigest_.find(sha256Hex(cookie));
  if (it == usernameByDigest_.end()) return std::nullopt;
  return it->second;
}

void PersistentCookies::load() {
  std::ifstream in(*file_);
  if (!in) return;  // nothing remembered yet
  try {
    usernameByDigest_ = nlohmann::json::parse(in).get<std::map<std::string, std::string>>();
  } catch (const std::exception& error) {
    // An existing file that cannot be parsed stops construction, so the next save does not
    // overwrite it.
    throw std::runtime_error("cannot read remembered logins from " + file_->string() + ": " +
                             error.what());
  }
}

void PersistentCookies::save() const {
  const std::string text = nlohmann::json(usernameByDigest_).dump(2) + "\n";
  const std::string temporary = file_->string() + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A short write counts as a failure, which keeps a truncated file from replacing the good one.
  bool written =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first so that it runs even after a failed write.
  if (fd >= 0) written = (::close(fd) == 0) && written;
  if (!written || std::rename(temporary.c_str(), file_->c_str()) != 0) {
    throw std::runtime_error("cannot write remembered logins to " + file_->string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace fzw::devserver
