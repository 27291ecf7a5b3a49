#include "app/private_runtime_folder.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace fzw {

#ifdef Q_OS_WIN

// The temporary folder of a Windows account lies in its profile, which other users cannot
// open; the local socket's named pipe is made for the user alone (see SingleInstance).
QString PrivateRuntimeFolder::locate() {
  return QDir::tempPath();
}

#else

namespace {

// Why `folder` is not private, or an empty text when it is. Links are not followed: a link
// planted by another user could point anywhere.
std::string whyNotPrivate(const QByteArray& folder) {
  struct stat status {};
  if (::lstat(folder.constData(), &status) != 0) return std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return "not a folder";
  if (status.st_uid != ::geteuid()) return "owned by another user";
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "others may use it";
  return {};
}

QString privateFallback() {
  const QString folder =
      QDir::tempPath() + QStringLiteral("/fizzwick-launcher-") + QString::number(::geteuid());
  const QByteArray encoded = QFile::encodeName(folder);
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
    throw PrivateRuntimeFolder::Refused("cannot make " + folder.toStdString() + ": " +
                                        std::strerror(errno));
  }
  const std::string reason = whyNotPrivate(encoded);
  if (!reason.empty()) {
    throw PrivateRuntimeFolder::Refused("refusing " + folder.toStdString() + ": " + reason);
  }
  return folder;
}

}  // namespace

QString PrivateRuntimeFolder::locate() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && whyNotPrivate(runtime).empty()) {
    return QFile::decodeName(runtime);
  }
  return privateFallback();
}

#endif

}  // namespace fzw
