#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fzw::test {

// Runs a program found on PATH without a shell, with its standard output going to
// `standardOutput` when given. Throws std::runtime_error unless it exits with status 0.
void runProgram(const std::vector<std::string>& arguments,
                const std::filesystem::path& standardOutput = {});

}  // namespace fzw::test
