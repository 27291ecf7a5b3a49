#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>

namespace fzw {

// One launcher per game folder and user. The first start takes a lock file and listens on a
// local socket, both named after the game folder's absolute path and kept where only the user
// can reach them (PrivateRuntimeFolder); a later start for the same folder asks it, through the
// socket, to bring its window to the front. A lock left by a launcher that died is taken over,
// and so is a damaged lock file. Without a private folder the launcher runs unguarded.
class SingleInstance {
 public:
  explicit SingleInstance(const std::filesystem::path& gameFolder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock, waiting up to `patience` for a holder that is about to end. False when a
  // live launcher holds it. A lock that cannot be made at all (no private folder, or none
  // writable) counts as taken: the launcher then runs unguarded rather than not at all.
  bool claim(std::chrono::milliseconds patience = std::chrono::milliseconds(0));
  // Releases the lock (removing its file) and stops listening.
  void release();

  // Asks the launcher holding the lock to bring its window to the front. True once it said it
  // has; false when it cannot be reached in `limit`.
  bool askHolderToShowItself(std::chrono::milliseconds limit) const;

  // Answers the requests of later starts, calling `showWindow` for each; needs the event loop.
  // A socket left over from a launcher that died is replaced.
  bool listen(std::function<void()> showWindow);
  void stopListening();

  // False when no private folder could be had: the lock and the socket are not used at all.
  bool guarded() const { return !lockPath_.isEmpty(); }
  const QString& lockPath() const { return lockPath_; }
  const QString& serverName() const { return serverName_; }

 private:
  SingleInstance(const std::filesystem::path& gameFolder, const QString& folder);
  bool takeOverIfAbandoned();

  QString lockPath_;
  QString serverName_;
  QLockFile lock_;
  QLocalServer server_;
  std::function<void()> showWindow_;
};

}  // namespace fzw
