/*
 * Serves the file calls by handing them to std::filesystem, so results and errors are mostly the
 * library's own. fileStamp is the exception: it asks stat itself, to have size and last write from
 * a single call. The forms without an error code use the library's throwing forms rather than the
 * ones beside them.
 */
#include "platform/file_system.h"
#include "platform/stat_stamp_posix.h"

#include <cerrno>

namespace fzw::platform {

namespace fs = std::filesystem;

// A link that leads nowhere counts as not_found, since fs::status follows links.
fs::file_type fileType(const fs::path& path, std::error_code& error) {
  const fs::file_type type = fs::status(path, error).type();
  if (type == fs::file_type::not_found) error.clear();  // as fs::exists reads it
  return type;
}

bool fileExists(const fs::path& path, std::error_code& error) {
  return fs::exists(path, error);
}

bool fileExists(const fs::path& path) {
  return fs::exists(path);
}

bool isRegularFile(const fs::path& path, std::error_code& error) {
  return fs::is_regular_file(path, error);
}

bool isDirectory(const fs::path& path, std::error_code& error) {
  return fs::is_directory(path, error);
}

bool isDirectory(const fs::path& path) {
  return fs::is_directory(path);
}

bool createDirectory(const fs::path& path, std::error_code& error) {
  return fs::create_directory(path, error);
}

bool createDirectory(const fs::path& path) {
  return fs::create_directory(path);
}

bool createDirectories(const fs::path& path, std::error_code& error) {
  return fs::create_directories(path, error);
}

bool createDirectories(const fs::path& path) {
  return fs::create_directories(path);
}

std::uintmax_t fileSize(const fs::path& path, std::error_code& error) {
  return fs::file_size(path, error);
}

FileStamp fileStamp(const fs::path& path, std::error_code& error) {
  // stat does not touch `error`, so an old one has to go before a success returns.
  error.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing file ends here too, as ENOENT: a stamp is no yes-or-no question, so absence is an
    // error.
    error = std::error_code(errno, std::generic_category());
    return {};
  }
  return stampOf(info);
}

fs::file_time_type lastWriteTime(const fs::path& path, std::error_code& error) {
  return fs::last_write_time(path, error);
}

bool removeFile(const fs::path& path, std::error_code& error) {
  return fs::remove(path, error);
}

std::uintmax_t removeAll(const fs::path& path, std::error_code& error) {
  return fs::remove_all(path, error);
}

std::vector<fs::path> directoryEntries(const fs::path& path, std::error_code& error) {
  std::vector<fs::path> entries;
  // A failed open or step sets `error` and leaves the iterator at the end; the paths gathered
  // until then are still returned, so callers check `error` before using the list.
  for (fs::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    entries.push_back(entry->path());
  }
  return entries;
}

std::vector<fs::path> directoryEntries(const fs::path& path) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    entries.push_back(entry.path());
  }
  return entries;
}

fs::space_info diskSpace(const fs::path& path, std::error_code& error) {
  return fs::space(path, error);
}

fs::path fileStreamPath(const fs::path& path) {
  return path;
}

}  // namespace fzw::platform
