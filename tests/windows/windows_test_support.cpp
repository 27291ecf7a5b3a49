/*
 * Locates files next to the test program, parses report files into maps, and switches the working
 * directory for a scope.
 */
#include "windows/windows_test_support.h"

#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace fzw::test {

std::filesystem::path besideThisProgram(const std::string& fileName) {
  return platform::executablePath().parent_path() / fileName;
}

std::vector<std::map<std::string, std::string>> readReports(const std::filesystem::path& file) {
  std::vector<std::map<std::string, std::string>> reports;
  if (!std::filesystem::exists(file)) return reports;
  std::istringstream lines(readFile(file));
  std::map<std::string, std::string> current;
  for (std::string line; std::getline(lines, line);) {
    // A block is kept only once its "---" is read, so a trailing block still being written is left
    // out.
    if (line == "---") {
      reports.push_back(current);
      current.clear();
      continue;
    }
    const auto equals = line.find('=');
    // Splitting at the first '=' keeps later ones in the value: "cwd=C:\a=b" gives "cwd" and
    // "C:\a=b".
    if (equals != std::string::npos) current[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return reports;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  // With an error code a failed restore cannot throw out of the destructor, which would end the
  // program.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace fzw::test
