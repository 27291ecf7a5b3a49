#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/message_types.h"
#include "core/value.h"

namespace fzw {

// One item of launcherToGui. A message without payload travels as the bare code; every other
// message is a record: the code first, then its payload values. `record` tells the two apart,
// so that the updater's one-element record (LAUNCHER_EXIT) stays distinguishable from the bare
// code even though the window treats both alike.
struct LauncherMessage {
  int code = 0;
  std::vector<Value> payload;
  bool record = false;

  // The bare code.
  static LauncherMessage bare(int code);
  // A record: the code and its payload values, in order.
  static LauncherMessage with(int code, std::vector<Value> payload = {});

  // Number of elements of the record form, code included (1 for a bare code).
  std::size_t length() const { return payload.size() + 1; }
  // Payload value at position i (0 is the first value after the code); null when absent.
  const Value& at(std::size_t i) const;
  std::string textAt(std::size_t i) const;
  std::int64_t integerAt(std::size_t i) const;
  bool flagAt(std::size_t i) const;

  bool operator==(const LauncherMessage& other) const;
};

// Readable form for test failures and diagnostics: "(3, 'text')" or "999".
std::string describe(const LauncherMessage& message);

}  // namespace fzw
