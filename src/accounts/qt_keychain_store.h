#pragma once

#include "accounts/credential_store.h"

namespace fzw {

// The system credential store through QtKeychain: the Secret Service (libsecret) or KWallet
// on Linux, the Keychain on macOS, the Credential Manager on Windows. Jobs run on the
// KeychainThread; the caller waits for the answer for at most the time it allows.
//
// A job that QtKeychain reports as failed for want of a backend counts as NoStore. On Linux
// QtKeychain reports a missing session bus or Secret Service only as an "other" error, so
// such an error counts as NoStore when no session bus can be reached or no secret service is
// running on it or can be started by it.
class QtKeychainStore : public CredentialStore {
 public:
  bool interfaceAvailable() const override { return true; }
  std::optional<std::string> readSecret(const std::string& service, const std::string& user,
                                        std::chrono::milliseconds timeLimit) override;
  void writeSecret(const std::string& service, const std::string& user, const std::string& secret,
                   std::chrono::milliseconds timeLimit) override;
  void deleteSecret(const std::string& service, const std::string& user,
                    std::chrono::milliseconds timeLimit) override;
};

}  // namespace fzw
