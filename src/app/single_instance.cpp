#include "app/single_instance.h"

#include "app/private_runtime_folder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <cstdio>
#include <thread>

namespace fzw {

namespace {

constexpr const char* kShowRequest = "show\n";
constexpr const char* kShownReply = "shown\n";
// A lock file whose owner cannot be read is being written this instant, or is damaged; it
// counts as damaged once it is this old.
constexpr qint64 kUnreadableLockAgeMs = 1000;

// The same folder always gives the same name, however it was spelled at start.
QString nameFor(const std::filesystem::path& gameFolder) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(
      std::filesystem::absolute(gameFolder.empty() ? "." : gameFolder), error);
  if (error) absolute = std::filesystem::absolute(gameFolder.empty() ? "." : gameFolder);
  std::string text = absolute.u8string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
  return QStringLiteral("fizzwick-launcher-") + QString::fromLatin1(digest.toHex().left(24));
}

// The user's private folder, or an empty text (with the reason on standard error) when there is
// none: the launcher then runs unguarded rather than in a folder that others can reach.
QString privateFolder() {
  try {
    return PrivateRuntimeFolder::locate();
  } catch (const PrivateRuntimeFolder::Refused& refused) {
    std::fprintf(stderr, "No private folder for the launcher's lock, running without it: %s\n",
                 refused.what());
    return QString();
  }
}

// Elsewhere than Windows the socket is a file in the private folder, which keeps other users
// out. A Windows pipe lives in one namespace for the whole machine: its name carries the user's
// folder, so that each user has a pipe of their own, and it is made for the user alone.
QString serverNameFor(const QString& folder, const QString& name) {
#ifdef Q_OS_WIN
  const QByteArray owner =
      QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return name + QLatin1Char('-') + QString::fromLatin1(owner);
#else
  return folder + QLatin1Char('/') + name + QStringLiteral(".sock");
#endif
}

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& gameFolder)
    : SingleInstance(gameFolder, privateFolder()) {}

SingleInstance::SingleInstance(const std::filesystem::path& gameFolder, const QString& folder)
    : lockPath_(folder.isEmpty()
                    ? QString()
                    : folder + QLatin1Char('/') + nameFor(gameFolder) + QStringLiteral(".lock")),
      serverName_(folder.isEmpty() ? QString() : serverNameFor(folder, nameFor(gameFolder))),
      lock_(lockPath_.isEmpty() ? QStringLiteral("unused") : lockPath_) {
  // Only a dead or absent holder frees the lock, never the lock's age: a launcher runs for hours.
  lock_.setStaleLockTime(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
}

SingleInstance::~SingleInstance() {
  release();
}

bool SingleInstance::claim(std::chrono::milliseconds patience) {
  if (!guarded()) return true;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (lock_.tryLock(0)) return true;
    if (lock_.error() != QLockFile::LockFailedError) {
      std::fprintf(stderr, "Cannot make the lock file %s; running without it.\n",
                   qPrintable(lockPath_));
      return true;
    }
    if (takeOverIfAbandoned()) continue;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The lock's holder keeps the file locked with the system's own file lock while it lives, and the
// system drops that lock when the holder ends however it ends. So a file that nobody has locked
// is abandoned, whatever it says: removeStaleLockFile removes it only then.
bool SingleInstance::takeOverIfAbandoned() {
  qint64 pid = 0;
  QString host, application;
  if (!lock_.getLockInfo(&pid, &host, &application)) {
    const QDateTime written = QFileInfo(lockPath_).lastModified();
    if (written.isValid() && written.msecsTo(QDateTime::currentDateTime()) < kUnreadableLockAgeMs)
      return false;
  }
  return lock_.removeStaleLockFile();
}

void SingleInstance::release() {
  stopListening();
  if (lock_.isLocked()) lock_.unlock();
}

bool SingleInstance::askHolderToShowItself(std::chrono::milliseconds limit) const {
  if (!guarded()) return false;
  QLocalSocket socket;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&deadline] {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(rest.count(), 0));
  };
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(left())) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(left())) return false;
  QByteArray reply;
  while (!reply.contains('\n')) {
    if (!socket.waitForReadyRead(left())) return false;
    reply += socket.readAll();
  }
  return reply == kShownReply;
}

bool SingleInstance::listen(std::function<void()> showWindow) {
  showWindow_ = std::move(showWindow);
  if (!guarded()) return false;
  if (!server_.listen(serverName_)) {
    // The lock is ours, so a socket of that name was left by a launcher that died.
    QLocalServer::removeServer(serverName_);
    if (!server_.listen(serverName_)) {
      std::fprintf(stderr, "Cannot listen for later starts on %s: %s\n", qPrintable(serverName_),
                   qPrintable(server_.errorString()));
      return false;
    }
  }
  QObject::connect(&server_, &QLocalServer::newConnection, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kShowRequest && showWindow_) {
          showWindow_();
          socket->write(kShownReply);
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

void SingleInstance::stopListening() {
  if (server_.isListening()) server_.close();
}

}  // namespace fzw
