#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fzw::test {

// A program or library that the Windows cross build puts beside the test programs.
std::filesystem::path besideThisProgram(const std::string& fileName);

// The lines "name=value" of a report, one map per block ended by "---".
std::vector<std::map<std::string, std::string>> readReports(const std::filesystem::path& file);

// Changes the working directory for the lifetime of the object.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace fzw::test
