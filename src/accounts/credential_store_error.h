#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// A failed credential store operation. NoStore: none can be reached at all (no backend, no
// session bus, no Secret Service). TimedOut: the store did not answer within the time allowed.
// Refused: a store exists but failed (locked, access denied, cannot store).
class CredentialStoreError : public std::runtime_error {
 public:
  enum class Kind { NoStore, TimedOut, Refused };

  CredentialStoreError(Kind kind, const std::string& what)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace fzw
