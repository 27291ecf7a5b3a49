/*
 * Creates uniquely named files and writes them through Win32 handles. The handle is stored as an
 * integer, which asHandle turns back for each system call, and kClosed marks an object that owns
 * none. Failures are thrown with the GetLastError code and a path, except in closeQuietly, on
 * which the destructor and move assignment rely.
 */
#include "platform/long_path.h"
#include "platform/unique_file.h"

#include <windows.h>

#include <random>
#include <system_error>

namespace fzw::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
  throw std::filesystem::filesystem_error(
      what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

std::wstring randomSuffix() {
  static const wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so threads creating files at the same time share no state here and
  // need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::wstring suffix;
  for (int i = 0; i < 10; ++i) suffix += alphabet[pick(generator)];
  return suffix;
}

HANDLE asHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

UniqueFile UniqueFile::create(const std::filesystem::path& directory, const std::string& prefix) {
  const std::wstring widePrefix = std::filesystem::path(prefix).wstring();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = directory / (widePrefix + randomSuffix());
    // Readers may open the file while it is written; a rename needs FILE_SHARE_DELETE.
    HANDLE file = CreateFileW(fileCallPath(candidate).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // The object keeps the plain candidate as its path; the result of fileCallPath serves the
      // system call only.
      return UniqueFile(std::move(candidate), reinterpret_cast<std::intptr_t>(file));
    }
    // Read before any other system call can replace it.
    const DWORD error = GetLastError();
    // Both codes say that the name is taken, so another one is drawn, up to 100 times in all.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      fail("cannot create a temporary file", candidate, error);
    }
  }
  fail("cannot find a free temporary file name", directory, ERROR_FILE_EXISTS);
}

UniqueFile::UniqueFile(UniqueFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  // The source gives up the handle, or both destructors would close it.
  other.handle_ = kClosed;
}

UniqueFile& UniqueFile::operator=(UniqueFile&& other) noexcept {
  if (this != &other) {
    closeQuietly();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

UniqueFile::~UniqueFile() {
  closeQuietly();
}

void UniqueFile::write(const void* data, std::size_t size) {
  if (handle_ == kClosed) fail("write to a closed file", path_, ERROR_INVALID_HANDLE);
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count while size may be 64 bits wide, so a piece is at most 1 GiB:
    // 2.5 GiB goes out as 1, 1 and 0.5 GiB when each call writes its whole piece.
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), next, piece, &written, nullptr)) {
      fail("cannot write the temporary file", path_, GetLastError());
    }
    next += written;
    size -= written;
  }
}

void UniqueFile::close() {
  if (handle_ == kClosed) return;
  HANDLE file = asHandle(handle_);
  // Marked closed first, so that the destructor does not close the handle again when this method
  // throws.
  handle_ = kClosed;
  if (!CloseHandle(file)) fail("cannot close the temporary file", path_, GetLastError());
}

void UniqueFile::closeQuietly() noexcept {
  if (handle_ == kClosed) return;
  CloseHandle(asHandle(handle_));
  handle_ = kClosed;
}

}  // namespace fzw::platform
