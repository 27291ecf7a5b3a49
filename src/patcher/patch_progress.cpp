/*
 * Turns a run's counts into the figures the progress bar shows: sizes add up without wrapping, and
 * both percentage paths go through one rounding that has a result for every double.
 */
#include "patcher/patch_progress.h"

#include <cmath>
#include <limits>

#include "core/number_text.h"

namespace fzw {

std::int64_t roundHalfToEven(double value) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; anything at or past it would not convert.
  constexpr double kTop = 9223372036854775808.0;
  if (value >= kTop) return Limits::max();
  if (value <= -kTop) return Limits::min();
  const double below = std::floor(value);
  const double fraction = value - below;
  double rounded = below;
  // Floor keeps this right below zero: -2.5 gives below -3 and fraction 0.5, and fmod's -1 marks
  // -3 as odd, so the result is -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1;
  return static_cast<std::int64_t>(rounded);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  // Compared before adding, because the unsigned sum would wrap silently.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t progressPercent(std::uint64_t downloaded, std::uint64_t totalSize,
                             std::size_t filesDone, std::size_t fileCount) {
  if (totalSize == 0) {
    // With no files the division below would be 0/0, a NaN that rounds to 0 percent.
    if (fileCount == 0) return 100;
    return roundHalfToEven(static_cast<double>(filesDone) / static_cast<double>(fileCount) * 100);
  }
  return roundHalfToEven(static_cast<double>(downloaded) / static_cast<double>(totalSize) * 100);
}

std::string progressText(std::size_t filesDone, std::size_t fileCount, double combinedSpeed) {
  return "Updated " + std::to_string(filesDone) + " / " + std::to_string(fileCount) + " (" +
         numberText(combinedSpeed, 1) + " MiB/s)";
}

}  // namespace fzw
