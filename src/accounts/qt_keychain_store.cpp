/*
 * Turns QtKeychain's asynchronous jobs into blocking calls with a time limit. The three secret
 * operations go through runJob, which posts a job to the keychain thread and blocks on a shared
 * PendingJob until the job's finished signal fills it or the time runs out. The outcome travels
 * back as a JobResult. Each operation then decides which error codes are ordinary answers and
 * hands the rest to throwFailure, which sorts them into kinds of CredentialStoreError.
 */
#include "accounts/qt_keychain_store.h"

#include <qt5keychain/keychain.h>

#include <condition_variable>
#include <mutex>

#include "accounts/keychain_thread.h"

#ifdef FZW_KEYCHAIN_ON_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QStringList>
#endif

namespace fzw {

namespace {

enum class Operation { Read, Write, Delete };

struct JobResult {
  QKeychain::Error error = QKeychain::NoError;
  std::string errorText;
  std::string secret;
  // Checked only after an OtherError; with any other code, true means that nobody looked.
  bool storeReachable = true;
};

// The answer of one job, handed from the keychain thread to the waiting caller. Shared, so
// that a caller that stopped waiting leaves it to the job.
class PendingJob {
 public:
  void finish(JobResult result) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = std::move(result);
      done_ = true;
    }
    // Notifying after the lock is released lets the woken caller take the mutex at once.
    finished_.notify_all();
  }

  // The done_ predicate covers both a result that arrives before the wait begins and a spurious
  // wakeup. On a timeout `result` stays untouched.
  bool waitFor(std::chrono::milliseconds timeLimit, JobResult& result) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!finished_.wait_for(lock, timeLimit, [this] { return done_; })) return false;
    result = result_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  JobResult result_;
};

#ifdef FZW_KEYCHAIN_ON_DBUS
bool serviceAvailable(QDBusConnectionInterface& bus, const QStringList& activatable,
                      const QString& name) {
  const QDBusReply<bool> registered = bus.isServiceRegistered(name);
  // An invalid reply counts as not running, so the activatable list can still decide.
  return (registered.isValid() && registered.value()) || activatable.contains(name);
}

// Whether a session bus answers and a secret service runs on it or can be started by it.
bool secretServiceReachable() {
  QDBusConnection session = QDBusConnection::sessionBus();
  QDBusConnectionInterface* bus = session.isConnected() ? session.interface() : nullptr;
  if (!bus) return false;
  const QDBusReply<QStringList> activatableReply = bus->activatableServiceNames();
  const QStringList activatable =
      activatableReply.isValid() ? activatableReply.value() : QStringList();
  for (const char* name : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd"}) {
    if (serviceAvailable(*bus, activatable, QString::fromLatin1(name))) return true;
  }
  return false;
}
#else
// Without D-Bus there is nothing to ask, so throwFailure reports an OtherError as Refused in such
// a build.
bool secretServiceReachable() {
  return true;
}
#endif

QKeychain::Job* makeJob(Operation operation, const QString& service, const QString& user,
                        const std::string& secret) {
  QKeychain::Job* job = nullptr;
  switch (operation) {
    case Operation::Read:
      job = new QKeychain::ReadPasswordJob(service);
      break;
    case Operation::Write: {
      auto* write = new QKeychain::WritePasswordJob(service);
      write->setTextData(QString::fromStdString(secret));
      job = write;
      break;
    }
    case Operation::Delete:
      job = new QKeychain::DeletePasswordJob(service);
      break;
  }
  job->setKey(user);
  // The job deletes itself after it has finished, so the pointer returned here must be started and
  // not deleted by its user.
  job->setAutoDelete(true);
  return job;
}

// Copies everything out of the job, so it has to run inside the finished handler, while the job
// still exists.
JobResult resultOf(Operation operation, QKeychain::Job* job) {
  JobResult result;
  result.error = job->error();
  result.errorText = job->errorString().toStdString();
  if (operation == Operation::Read && result.error == QKeychain::NoError) {
    // The cast relies on `operation` being the value that makeJob used to choose the job's class.
    // Assigning with an explicit size keeps any zero bytes within the secret.
    const QByteArray data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
    result.secret.assign(data.constData(), static_cast<std::size_t>(data.size()));
  }
  // This query runs before the result is handed over, so its duration counts against the caller's
  // time limit.
  if (result.error == QKeychain::OtherError) result.storeReachable = secretServiceReachable();
  return result;
}

// Runs one job on the keychain thread and waits for its result.
JobResult runJob(Operation operation, const std::string& service, const std::string& user,
                 const std::string& secret, std::chrono::milliseconds timeLimit) {
  auto pending = std::make_shared<PendingJob>();
  // Everything is captured by value because the lambda may run after runJob has thrown and its
  // reference parameters are gone.
  KeychainThread::instance().post([pending, operation, service, user, secret] {
    QKeychain::Job* job =
        makeJob(operation, QString::fromStdString(service), QString::fromStdString(user), secret);
    // Connected before start() so that the signal cannot be missed.
    QObject::connect(job, &QKeychain::Job::finished, job, [pending, operation](QKeychain::Job* j) {
      pending->finish(resultOf(operation, j));
    });
    job->start();
  });
  JobResult result;
  // Giving up does not cancel the job: a write or delete that timed out may still take effect
  // later.
  if (!pending->waitFor(timeLimit, result)) {
    throw CredentialStoreError(
        CredentialStoreError::Kind::TimedOut,
        "the credential store did not answer within " + std::to_string(timeLimit.count()) + " ms");
  }
  return result;
}

// Call it only with a real error, since NoError would come out as Refused. An OtherError becomes
// NoStore when storeReachable is false and Refused when it is true.
[[noreturn]] void throwFailure(const JobResult& result) {
  const bool noStore = result.error == QKeychain::NoBackendAvailable ||
                       result.error == QKeychain::NotImplemented ||
                       (result.error == QKeychain::OtherError && !result.storeReachable);
  throw CredentialStoreError(
      noStore ? CredentialStoreError::Kind::NoStore : CredentialStoreError::Kind::Refused,
      result.errorText.empty() ? "credential store error " + std::to_string(result.error)
                               : result.errorText);
}

}  // namespace

std::optional<std::string> QtKeychainStore::readSecret(const std::string& service,
                                                       const std::string& user,
                                                       std::chrono::milliseconds timeLimit) {
  const JobResult result = runJob(Operation::Read, service, user, {}, timeLimit);
  if (result.error == QKeychain::NoError) return result.secret;
  // A missing entry is an ordinary answer, distinct from an entry that holds an empty secret.
  if (result.error == QKeychain::EntryNotFound) return std::nullopt;
  throwFailure(result);
}

void QtKeychainStore::writeSecret(const std::string& service, const std::string& user,
                                  const std::string& secret, std::chrono::milliseconds timeLimit) {
  const JobResult result = runJob(Operation::Write, service, user, secret, timeLimit);
  if (result.error != QKeychain::NoError) throwFailure(result);
}

void QtKeychainStore::deleteSecret(const std::string& service, const std::string& user,
                                   std::chrono::milliseconds timeLimit) {
  const JobResult result = runJob(Operation::Delete, service, user, {}, timeLimit);
  // Deleting an absent entry succeeds, so a repeated delete does no harm.
  if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound) {
    throwFailure(result);
  }
}

std::shared_ptr<CredentialStore> systemCredentialStore() {
  // The static local is initialised once, even with concurrent first calls, and every caller
  // shares that object.
  static const std::shared_ptr<CredentialStore> store = std::make_shared<QtKeychainStore>();
  return store;
}

}  // namespace fzw
