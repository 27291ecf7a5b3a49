#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fzw::devserver {

// The switches that tests and demos turn: a status code or a delay for some paths, the version
// the launcher-info documents announce, and a transfer rate for content downloads. A path rule
// is an exact path, or a prefix when it ends in "*"; the longest matching rule wins. Safe from
// any thread.
class Switchboard {
 public:
  explicit Switchboard(std::string launcherVersion);

  void setStatus(const std::string& pathRule, int status);
  void setDelay(const std::string& pathRule, std::chrono::milliseconds delay);
  void setLauncherVersion(const std::string& version);
  void setContentRate(std::uint64_t bytesPerSecond);  // 0: unlimited
  // Makes the present switches the ones `reset` goes back to (the command line's).
  void keepAsInitial();
  void reset();

  std::optional<int> statusFor(const std::string& path) const;
  std::chrono::milliseconds delayFor(const std::string& path) const;
  std::string launcherVersion() const;
  std::uint64_t contentRate() const;

  nlohmann::ordered_json describe() const;

  // "PATH=VALUE" as the command line gives it; throws std::invalid_argument.
  static std::pair<std::string, long long> parseRule(const std::string& text);

 private:
  template <typename Value>
  static std::optional<Value> match(const std::map<std::string, Value>& rules,
                                    const std::string& path);

  struct State {
    std::map<std::string, int> statusRules;
    std::map<std::string, std::chrono::milliseconds> delayRules;
    std::string launcherVersion;
    std::uint64_t contentRate = 0;
  };

  mutable std::mutex lock_;
  State state_;
  State initial_;
};

}  // namespace fzw::devserver
