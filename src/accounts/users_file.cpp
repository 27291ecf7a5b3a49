/*
 * Loads and saves the record of remembered accounts as one compressed file. Reading goes from raw
 * bytes through decompression to the text decoder; writing runs the chain the other way and ends
 * in a rename over the old file. The byte-level steps exist once for POSIX and once for Windows,
 * while the two entry points above them are shared. Nothing is kept between calls and no lock is
 * taken here.
 */
#include "accounts/users_file.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "accounts/lzma_error.h"
#include "accounts/saved_logins_decoder.h"
#include "accounts/saved_logins_encoder.h"
#include "accounts/xz_codec.h"

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <random>

#include "platform/file_system.h"
#include "platform/long_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fzw {

namespace {

std::system_error osError(int code, const std::string& what, const std::filesystem::path& path) {
  return std::system_error(code, std::generic_category(), what + " " + path.string());
}

// A bare name such as `.users` has an empty parent, which cannot be opened as a folder, so "."
// stands in for it; `a/.users` gives `a`.
std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

#ifndef _WIN32

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that a late write failure may surface here.
  int close() {
    const int result = ::close(fd_);
    // Marked closed even when close() failed: another thread may already have been given the same
    // number, and the destructor must not close that file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// write() may accept only part of the bytes: if it takes 4 of 10, the next turn starts at offset 4
// with 6 left. A call interrupted by a signal is simply repeated.
void writeAll(int fd, const std::string& bytes, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw osError(errno, "cannot write", path);
    }
    done += static_cast<std::size_t>(written);
  }
}

// Writes the bytes to a fresh owner-only file beside `path` and returns its name.
std::filesystem::path writeTemporary(const std::filesystem::path& path, const std::string& bytes) {
  // Hidden like the file itself, and never a name the launcher reads.
  const std::string name = path.filename().string();
  const std::string hidden = name.rfind('.', 0) == 0 ? name : "." + name;
  std::string pattern = (folderOf(path) / (hidden + ".tmp-XXXXXX")).string();
  // mkostemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  FileDescriptor file(::mkostemp(buffer.data(), O_CLOEXEC));
  if (file.get() < 0) throw osError(errno, "cannot create a temporary file for", path);
  const std::filesystem::path temporary(buffer.data());
  try {
    // mkostemp already asks for 0600; fchmod makes it so whatever the umask.
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0)
      throw osError(errno, "cannot protect", temporary);
    writeAll(file.get(), bytes, temporary);
    // The content must reach the disk before the caller renames the file; otherwise a power loss
    // could leave the final name on a partial file.
    if (::fsync(file.get()) != 0) throw osError(errno, "cannot flush", temporary);
    if (file.close() != 0) throw osError(errno, "cannot close", temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

#endif

}  // namespace

#ifndef _WIN32

std::optional<std::string> UsersFile::readBytes(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw osError(errno, "cannot open", path);
  }
  std::string bytes;
  char chunk[65536];
  // The limit is checked between chunks, so the loop can overshoot: one short read of 100 bytes
  // and then 1024 full ones end 100 bytes past 64 MiB, which the resize below cuts off.
  while (bytes.size() < kMaxReadSize) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw osError(errno, "cannot read", path);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (bytes.size() > kMaxReadSize) bytes.resize(kMaxReadSize);
  return bytes;
}

void UsersFile::replaceAtomically(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = writeTemporary(path, bytes);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before the cleanup, because unlink may change errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw osError(error, "cannot replace", path);
  }
  syncFolder(folderOf(path));
}

#else

std::optional<std::string> UsersFile::readBytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!platform::fileExists(path, ec)) return std::nullopt;
  std::ifstream in(platform::fileStreamPath(path), std::ios::binary);
  if (!in) throw osError(EACCES, "cannot open", path);
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < kMaxReadSize && in) {
    in.read(chunk, sizeof chunk);
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file sets only the eof and fail bits, so bad() singles out a real read
  // error.
  if (in.bad()) throw osError(EIO, "cannot read", path);
  if (bytes.size() > kMaxReadSize) bytes.resize(kMaxReadSize);
  return bytes;
}

void UsersFile::replaceAtomically(const std::filesystem::path& path, const std::string& bytes) {
  std::random_device seed;
  const std::filesystem::path temporary =
      folderOf(path) / (path.filename().string() + ".tmp-" + std::to_string(seed()));
  {
    // The inner scope closes the stream before the move, since Windows normally refuses to rename
    // a file that is still open.
    std::ofstream out(platform::fileStreamPath(temporary), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      platform::removeFile(temporary, ignored);
      throw osError(EIO, "cannot write", temporary);
    }
  }
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever an old file is present.
  if (!MoveFileExW(platform::fileCallPath(temporary).c_str(), platform::fileCallPath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::error_code ignored;
    platform::removeFile(temporary, ignored);
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot replace " + path.string());
  }
}

#endif

SavedLogins UsersFile::read(const std::filesystem::path& path, std::ostream& notes) {
  const std::optional<std::string> bytes = readBytes(path);
  if (!bytes) return SavedLogins{};
  std::string text;
  try {
    // A stream that was cut short does not throw; the decoder then gets whatever text could be
    // recovered. Errors from readBytes are not caught here and reach the caller.
    text = decompress_lzma(*bytes);
  } catch (const LzmaError&) {
    return SavedLogins{};
  }
  return SavedLoginsDecoder::decode(text, notes);
}

void UsersFile::write(const std::filesystem::path& path, const SavedLogins& record) {
  // Encoding and compression finish before any file is touched, so a compressor failure leaves no
  // temporary file behind.
  replaceAtomically(path, compress_xz(SavedLoginsEncoder::encode(record)));
}

}  // namespace fzw
