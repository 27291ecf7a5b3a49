#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fzw {

// Rounds to the nearest whole number; a half goes to the even neighbour (12.5 -> 12). Values
// beyond the range of std::int64_t give its nearest end, and NaN gives 0.
std::int64_t roundHalfToEven(double value);

// a + b, or the largest count when the sum does not fit: sizes come from servers.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);

// The bar's percentage: bytes received over the announced total, which can pass 100 when a
// transfer was retried. Without any announced size it follows the share of files done.
std::int64_t progressPercent(std::uint64_t downloaded, std::uint64_t totalSize,
                             std::size_t filesDone, std::size_t fileCount);

// "Updated 3 / 120 (1.2 MiB/s)": the speed with exactly one decimal, after a "." under any
// locale.
std::string progressText(std::size_t filesDone, std::size_t fileCount, double combinedSpeed);

}  // namespace fzw
