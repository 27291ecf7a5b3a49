#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace fzw::test {

// The process under de_DE.UTF-8, whose decimal mark is a comma, for the life of the object: the
// C library's locale, as the toolkit sets it from the desktop's at start, and the global C++
// locale, which streams follow. scripts/setup generates the locale.
class GermanLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  GermanLocale() : previousC_(std::setlocale(LC_ALL, nullptr)) {
    if (!std::setlocale(LC_ALL, kName)) return;
    try {
      previousCpp_ = std::locale::global(std::locale(kName));
    } catch (const std::runtime_error&) {
      std::setlocale(LC_ALL, previousC_.c_str());
      return;
    }
    active_ = true;
  }
  ~GermanLocale() {
    if (!active_) return;
    std::locale::global(*previousCpp_);
    std::setlocale(LC_ALL, previousC_.c_str());
  }
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string previousC_;
  std::optional<std::locale> previousCpp_;
  bool active_ = false;
};

// The decimal mark of the C library's current locale.
inline std::string cDecimalMark() {
  return std::localeconv()->decimal_point;
}

}  // namespace fzw::test

// Ends the test when the process is not under a locale with a comma for its decimal mark: a
// failure on a CI machine, where scripts/setup must have made de_DE.UTF-8, else a skip that says
// what is missing.
#define FZW_REQUIRE_COMMA_LOCALE()                                                               \
  do {                                                                                           \
    if (::fzw::test::cDecimalMark() != ",") {                                                    \
      if (std::getenv("CI")) {                                                                   \
        FAIL() << "the locale " << ::fzw::test::GermanLocale::kName                              \
               << " is missing; scripts/setup generates it";                                     \
      }                                                                                          \
      GTEST_SKIP() << "the locale " << ::fzw::test::GermanLocale::kName                          \
                   << " is missing (run scripts/setup); CI is not set, so this test is skipped"; \
    }                                                                                            \
  } while (false)
