#include "accounts/saved_logins_store.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>

#include "accounts/credential_store.h"
#include "accounts/lzma_error.h"
#include "accounts/saved_logins_store_testing.h"
#include "accounts/users_file.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"

namespace fzw {

namespace {

using namespace std::chrono_literals;

const std::string kServiceName = "gloamburg";
// The probe runs while the window is built, and again before each cookie operation while the
// store has not answered: it never holds the caller longer than this. Other operations may
// show an unlock prompt and wait for the player.
constexpr std::chrono::milliseconds kProbeTimeLimit = 5s;
constexpr std::chrono::milliseconds kOperationTimeLimit = 60s;

// Everything below is guarded by storeLock.
std::mutex storeLock;
bool storeSetUp = false;
std::shared_ptr<CredentialStore> credentialStore;
std::chrono::milliseconds probeTimeLimit = kProbeTimeLimit;
std::optional<SavedLogins> logins;
bool USE_CREDENTIAL_STORE = false;
// True while a credential store may exist but its last probe went unanswered (a locked keyring
// whose unlock prompt is still open, a daemon that is slow to start or hangs). Cookies then go
// nowhere: a secret the player meant for the store never lands in the file in a readable form.
bool storeUnanswered = false;

void note(const std::string& line) {
  std::cout << line << std::endl;
}

void setUpLocked() {
  if (storeSetUp) return;
  if (!credentialStore) credentialStore = systemCredentialStore();
  USE_CREDENTIAL_STORE = credentialStore->interfaceAvailable();
  note(std::string(texts::LOG_CredentialStoreAvailable) +
       (USE_CREDENTIAL_STORE ? "True" : "False"));
  storeSetUp = true;
}

std::unique_lock<std::mutex> lockStore() {
  std::unique_lock<std::mutex> lock(storeLock);
  setUpLocked();
  return lock;
}

// Reads the file and lays the in-memory record over it. Throws std::system_error when the
// file exists but cannot be read.
SavedLogins load() {
  SavedLogins record = UsersFile::read(settings().UsernameStore);
  if (logins) record.layOver(*logins);
  logins = record;
  return record;
}

// load() for readers: a file that cannot be read counts as an empty one, so the window still
// gets the accounts this process knows.
SavedLogins loadForReading() {
  try {
    return load();
  } catch (const std::system_error& failure) {
    note(std::string("Cannot read saved accounts: ") + failure.what());
    SavedLogins record;
    if (logins) record.layOver(*logins);
    logins = record;
    return record;
  }
}

void ensureLoaded() {
  if (!logins) loadForReading();
}

bool save(const std::optional<std::string>& removeUser = std::nullopt) {
  try {
    load();
    if (removeUser && logins->contains(*removeUser)) logins->remove(*removeUser);
    UsersFile::write(settings().UsernameStore, *logins);
    return true;
  } catch (const std::system_error& failure) {
    note(std::string("Failed to save accounts: ") + failure.what());
  } catch (const LzmaError& failure) {
    note(std::string("Failed to save accounts: ") + failure.what());
  }
  return false;
}

void noteStoreAnswered() {
  if (storeUnanswered) note("The credential store answers: cookies go to it from now on.");
  storeUnanswered = false;
}

void noteStoreUnanswered(const CredentialStoreError& failure) {
  if (!storeUnanswered) {
    note(std::string("The credential store does not answer; cookies are neither saved nor "
                     "looked up until it does: ") +
         failure.what());
  }
  storeUnanswered = true;
}

// Any answer of the store, a refusal included, shows that it exists and listens; only the
// report that none exists moves the cookies into the file.
void probeCredentialStore() {
  if (!USE_CREDENTIAL_STORE) return;
  try {
    credentialStore->readSecret(kServiceName, kServiceName, probeTimeLimit);
    noteStoreAnswered();
  } catch (const CredentialStoreError& failure) {
    switch (failure.kind()) {
      case CredentialStoreError::Kind::NoStore:
        USE_CREDENTIAL_STORE = false;
        storeUnanswered = false;
        break;
      case CredentialStoreError::Kind::TimedOut:
        noteStoreUnanswered(failure);
        break;
      case CredentialStoreError::Kind::Refused:
        // It exists; each operation reports its own failures.
        getLogger("SavedLogins").info(std::string("Credential store probe: ") + failure.what());
        noteStoreAnswered();
        break;
    }
  }
}

// Before a cookie operation: a store that has not answered is asked again, so that one that
// answers later in the run (the player typed the keyring password, the daemon came up) is used
// from the next operation on. Each try waits no longer than the probe's limit. True when the
// store still does not answer and the operation must give up.
bool storeStillUnanswered() {
  if (storeUnanswered) probeCredentialStore();
  return storeUnanswered;
}

SavedLogins getSavedLoginsLocked() {
  probeCredentialStore();
  return loadForReading();
}

}  // namespace

void init_saved_logins_store() {
  lockStore();
}

CookieStorage cookie_storage() {
  auto lock = lockStore();
  if (!USE_CREDENTIAL_STORE) return CookieStorage::UsersFile;
  return storeUnanswered ? CookieStorage::Unavailable : CookieStorage::CredentialStore;
}

bool credential_store_in_use() {
  return cookie_storage() == CookieStorage::CredentialStore;
}

SavedLogins get_saved_logins() {
  auto lock = lockStore();
  return getSavedLoginsLocked();
}

std::optional<std::string> get_cookie_for_login(const std::string& username) {
  auto lock = lockStore();
  if (storeStillUnanswered()) {
    note(texts::LOG_FailedToLookupCookie + username + ": the credential store does not answer");
    return std::nullopt;
  }
  if (USE_CREDENTIAL_STORE) {
    try {
      return credentialStore->readSecret(kServiceName, username, kOperationTimeLimit);
    } catch (const CredentialStoreError& failure) {
      note(texts::LOG_FailedToLookupCookie + username + ": " + failure.what());
      return std::nullopt;
    }
  }
  return getSavedLoginsLocked().cookieOf(username);
}

bool save_login(const std::string& username, const std::string& cookie) {
  auto lock = lockStore();
  if (storeStillUnanswered()) {
    // The account is still remembered, without its cookie: the next login asks for the password
    // once, where a cookie written into the file would leave the secret readable on disk.
    note("Failed to store cookie for " + username + ": the credential store does not answer");
    ensureLoaded();
    logins->assign(username, std::nullopt);
    save();
    return false;
  }
  if (USE_CREDENTIAL_STORE) {
    try {
      credentialStore->writeSecret(kServiceName, username, cookie, kOperationTimeLimit);
    } catch (const CredentialStoreError& failure) {
      note("Failed to store cookie for " + username + ": " + failure.what());
      return false;
    }
  }
  ensureLoaded();
  logins->assign(username, USE_CREDENTIAL_STORE ? std::nullopt : std::optional(cookie));
  return save();
}

bool remove_login(const std::string& username) {
  auto lock = lockStore();
  ensureLoaded();
  if (logins->contains(username)) {
    logins->remove(username);
    save(username);
  }
  if (storeStillUnanswered()) {
    note("Failed to delete cookie for " + username + ": the credential store does not answer");
    return false;
  }
  if (USE_CREDENTIAL_STORE) {
    try {
      credentialStore->deleteSecret(kServiceName, username, kOperationTimeLimit);
    } catch (const CredentialStoreError& failure) {
      note("Failed to delete cookie for " + username + ": " + failure.what());
      return false;
    }
  }
  return true;
}

void select_login(const std::string& username) {
  auto lock = lockStore();
  ensureLoaded();
  logins->select(username);
  save();
}

void reset_saved_logins_store(std::shared_ptr<CredentialStore> store,
                              std::chrono::milliseconds probeLimit) {
  std::lock_guard<std::mutex> lock(storeLock);
  storeSetUp = false;
  credentialStore = std::move(store);
  probeTimeLimit = probeLimit;
  logins.reset();
  USE_CREDENTIAL_STORE = false;
  storeUnanswered = false;
}

}  // namespace fzw
