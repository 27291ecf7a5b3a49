/*
 * Builds the two message forms, bare code and record, and reads payload values without throwing: a
 * position past the end yields a shared null, and a value of another type yields a fallback.
 */
#include "core/launcher_message.h"

namespace fzw {

namespace {
// Lives as long as the program, so at() can hand out a reference to it.
const Value kNull{};
}

LauncherMessage LauncherMessage::bare(int code) {
  return LauncherMessage{code, {}, false};
}

LauncherMessage LauncherMessage::with(int code, std::vector<Value> payload) {
  return LauncherMessage{code, std::move(payload), true};
}

const Value& LauncherMessage::at(std::size_t i) const {
  return i < payload.size() ? payload[i] : kNull;
}

std::string LauncherMessage::textAt(std::size_t i) const {
  const auto& v = at(i);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return valueToText(v);
}

std::int64_t LauncherMessage::integerAt(std::size_t i) const {
  const auto& v = at(i);
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return 0;
}

// Accepts a stored bool alone: an integer 1 gives false here, while integerAt turns true into 1.
bool LauncherMessage::flagAt(std::size_t i) const {
  const auto& v = at(i);
  auto* b = std::get_if<bool>(&v);
  return b && *b;
}

bool LauncherMessage::operator==(const LauncherMessage& other) const {
  return code == other.code && payload == other.payload && record == other.record;
}

std::string describe(const LauncherMessage& message) {
  if (!message.record) return std::to_string(message.code);
  std::string text = "(" + std::to_string(message.code);
  for (const auto& v : message.payload) {
    text += ", ";
    if (std::holds_alternative<std::string>(v)) {
      text += "'" + std::get<std::string>(v) + "'";
    } else {
      text += valueToText(v);
    }
  }
  return text + ")";
}

}  // namespace fzw
