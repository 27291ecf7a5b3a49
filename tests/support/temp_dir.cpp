/*
 * Gives tests disposable folders, whole-file reading and writing, and environment variables that
 * return to their former state. TempDir claims a new folder in its constructor and deletes it in
 * its destructor; its read and write build on readFile and writeFile. ScopedEnv saves the old
 * value before it sets the new one, and both changes go through setOrUnset, where a null pointer
 * means no variable.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fzw::test {

TempDir::TempDir(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(rng() % 100000000000ULL));
    // False means the folder exists already, so a name in use leads to another attempt and not to
    // a shared folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  writeFile(full, content);
  return full;
}

std::string TempDir::read(const std::string& relative) const {
  return readFile(path_ / relative);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

namespace {

void setOrUnset(const std::string& name, const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable on Windows, as no value does.
  _putenv_s(name.c_str(), value ? value : "");
#else
  if (value) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
  // Copied before the change, because setting the variable may invalidate the pointer from getenv.
  if (had_) old_ = old;
  setOrUnset(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setOrUnset(name_, had_ ? old_.c_str() : nullptr);
}

}  // namespace fzw::test
