#pragma once

#include <chrono>
#include <memory>

#include "accounts/credential_store.h"

namespace fzw {

// Returns the store to its state at process start (no record loaded, the flag taken from
// `credentialStore`, the start line printed again at the next operation), for tests.
void reset_saved_logins_store(std::shared_ptr<CredentialStore> credentialStore,
                              std::chrono::milliseconds probeTimeLimit);

}  // namespace fzw
