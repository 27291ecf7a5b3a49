#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/launcher_queues.h"
#include "core/log.h"

namespace fzw {

// What a window reply is, for the log; never its content (an account carries its password).
inline const char* replyKind(const WindowReply& reply) {
  if (std::holds_alternative<Credentials>(reply)) return "an account";
  if (std::holds_alternative<TwoStepCode>(reply)) return "a two-step code";
  return "a retry answer";
}

// Waits for the one kind of reply that `state` asks the window for. A reply of another kind is
// stale: the window posted it for an earlier question (a second press of the go button while the
// controls were unlocked mid-run, say), so it is dropped and the wait goes on.
template <typename Kind>
Kind waitForReply(GuiToLauncherQueue& input, const char* state) {
  for (;;) {
    WindowReply reply = input.get();
    if (auto* wanted = std::get_if<Kind>(&reply)) return std::move(*wanted);
    getLogger().warning(std::string(state) + " dropped " + replyKind(reply) +
                        " from the window while it waited for another kind of reply");
  }
}

}  // namespace fzw
