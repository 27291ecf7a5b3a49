/*
 * Keeps the current switches in one State, with a second State to go back to, both guarded by one
 * mutex. Setters change the current one, `keepAsInitial` and `reset` copy the whole State one way
 * or the other, and getters return copies made under the lock. Lookups by path go through `match`,
 * which picks the strongest rule. Each getter locks for itself, so two calls in a row may see
 * different settings.
 */
#include "switchboard.h"

#include <stdexcept>

namespace fzw::devserver {

Switchboard::Switchboard(std::string launcherVersion) {
  state_.launcherVersion = std::move(launcherVersion);
  // Lets `reset` work even if `keepAsInitial` is never called.
  initial_ = state_;
}

void Switchboard::setStatus(const std::string& pathRule, int status) {
  std::lock_guard<std::mutex> guard(lock_);
  if (status == 0) {
    state_.statusRules.erase(pathRule);
  } else {
    state_.statusRules[pathRule] = status;
  }
}

void Switchboard::setDelay(const std::string& pathRule, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  if (delay.count() == 0) {
    state_.delayRules.erase(pathRule);
  } else {
    state_.delayRules[pathRule] = delay;
  }
}

void Switchboard::setLauncherVersion(const std::string& version) {
  std::lock_guard<std::mutex> guard(lock_);
  state_.launcherVersion = version;
}

void Switchboard::setContentRate(std::uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> guard(lock_);
  state_.contentRate = bytesPerSecond;
}

void Switchboard::keepAsInitial() {
  std::lock_guard<std::mutex> guard(lock_);
  initial_ = state_;
}

void Switchboard::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  state_ = initial_;
}

std::optional<int> Switchboard::statusFor(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  return match(state_.statusRules, path);
}

std::chrono::milliseconds Switchboard::delayFor(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  return match(state_.delayRules, path).value_or(std::chrono::milliseconds(0));
}

std::string Switchboard::launcherVersion() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_.launcherVersion;
}

std::uint64_t Switchboard::contentRate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_.contentRate;
}

nlohmann::ordered_json Switchboard::describe() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Starting from object() makes an empty rule set show as {} rather than null.
  nlohmann::ordered_json delays = nlohmann::ordered_json::object();
  for (const auto& [rule, delay] : state_.delayRules) delays[rule] = delay.count();
  return {{"status", state_.statusRules},
          {"delayMs", delays},
          {"launcherVersion", state_.launcherVersion},
          {"contentRate", state_.contentRate}};
}

std::pair<std::string, long long> Switchboard::parseRule(const std::string& text) {
  // The last '=' splits, so the path may hold one itself: "/a=b=503" gives "/a=b" and 503. For
  // empty text the npos test comes first and keeps front() from being called.
  const std::size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0 || text.front() != '/') {
    throw std::invalid_argument("\"" + text + "\": give PATH=NUMBER, the path starting with /");
  }
  const std::string number = text.substr(equals + 1);
  std::size_t used = 0;
  long long value = -1;
  try {
    value = std::stoll(number, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // `used` must cover the whole number: "503x" stops after 3 of 4 characters. An empty or
  // overflowing number makes stoll throw and arrives here with 0.
  if (used == 0 || used != number.size() || value < 0) {
    throw std::invalid_argument("\"" + text + "\": " + number + " is not a whole number");
  }
  return {text.substr(0, equals), value};
}

template <typename Value>
std::optional<Value> Switchboard::match(const std::map<std::string, Value>& rules,
                                        const std::string& path) {
  std::optional<Value> best;
  std::size_t bestLength = 0;
  for (const auto& [rule, value] : rules) {
    const bool prefix = !rule.empty() && rule.back() == '*';
    const std::string stem = prefix ? rule.substr(0, rule.size() - 1) : rule;
    const bool matches = prefix ? path.compare(0, stem.size(), stem) == 0 : path == rule;
    // An exact rule beats a prefix rule of the same length.
    const std::size_t strength = stem.size() * 2 + (prefix ? 0 : 1);
    if (matches && (!best || strength > bestLength)) {
      best = value;
      bestLength = strength;
    }
  }
  return best;
}

}  // namespace fzw::devserver
