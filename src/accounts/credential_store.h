#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "accounts/credential_store_error.h"

namespace fzw {

// The system's store of secrets, one per service name and user name. Every operation blocks
// the calling thread, for at most `timeLimit`, and throws CredentialStoreError on failure.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Whether this build offers a credential store interface at all.
  virtual bool interfaceAvailable() const = 0;

  // The secret, or nullopt when the store holds none for this pair.
  virtual std::optional<std::string> readSecret(const std::string& service, const std::string& user,
                                                std::chrono::milliseconds timeLimit) = 0;
  virtual void writeSecret(const std::string& service, const std::string& user,
                           const std::string& secret, std::chrono::milliseconds timeLimit) = 0;
  // Deleting a secret that is not there succeeds.
  virtual void deleteSecret(const std::string& service, const std::string& user,
                            std::chrono::milliseconds timeLimit) = 0;
};

// The process's system store (QtKeychain), shared by every caller.
std::shared_ptr<CredentialStore> systemCredentialStore();

}  // namespace fzw
