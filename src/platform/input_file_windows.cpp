/*
 * Reads through one Windows handle, kept as an integer in `handle_` and turned back by asHandle.
 * read and readAt ask the system for at most 1 GiB at a time; readExactly and readAt loop until
 * the request is filled, so larger ones go in pieces. Both ways of reading move the same file
 * position, so a read after readAt goes on from where that one ended.
 */
#include "platform/input_file.h"
#include "platform/long_path.h"

#include <windows.h>

#include <system_error>

namespace fzw::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
  throw std::filesystem::filesystem_error(
      what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

HANDLE asHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  // Sharing everything lets a running program's file be read, and renamed while open.
  HANDLE file = CreateFileW(fileCallPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open the file", path, GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

InputFile::~InputFile() {
  CloseHandle(asHandle(handle_));
}

std::size_t InputFile::read(void* buffer, std::size_t size) {
  // ReadFile takes a 32-bit count: without the cap, a size of 4 GiB would become 0 and the empty
  // read would look like the end of the file.
  const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), buffer, piece, &got, nullptr)) {
    fail("cannot read the file", path_, GetLastError());
  }
  return got;
}

void InputFile::readExactly(void* buffer, std::size_t size) {
  auto* next = static_cast<char*>(buffer);
  while (size > 0) {
    const std::size_t got = read(next, size);
    // At the end ReadFile succeeds with 0 bytes, so there is no last error to report and the code
    // is given here.
    if (got == 0) fail("the file ended early", path_, ERROR_HANDLE_EOF);
    next += got;
    size -= got;
  }
}

void InputFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) {
  auto* next = static_cast<char*>(buffer);
  while (size > 0) {
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED position{};
    // An offset of 0x100000005 splits into Offset 5 and OffsetHigh 1. The file was not opened for
    // overlapped use, so ReadFile still returns only when the read is done.
    position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(asHandle(handle_), next, piece, &got, &position)) {
      const DWORD error = GetLastError();
      // With a position given, a read that starts at the end fails with this error instead of
      // succeeding with 0 bytes.
      if (error == ERROR_HANDLE_EOF) fail("the file ended early", path_, error);
      fail("cannot read the file", path_, error);
    }
    if (got == 0) fail("the file ended early", path_, ERROR_HANDLE_EOF);
    next += got;
    size -= got;
    offset += got;
  }
}

std::uint64_t InputFile::size() const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(asHandle(handle_), &length)) {
    fail("cannot examine the file", path_, GetLastError());
  }
  return static_cast<std::uint64_t>(length.QuadPart);
}

FileStamp InputFile::stamp() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(asHandle(handle_), &info)) {
    fail("cannot examine the file", path_, GetLastError());
  }
  return {(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          static_cast<std::int64_t>(
              (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
              info.ftLastWriteTime.dwLowDateTime)};
}

}  // namespace fzw::platform
