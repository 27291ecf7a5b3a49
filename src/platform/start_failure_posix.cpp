/*
 * Writes the title and the reason of a start failure to standard error.
 */
#include <cstdio>

#include "platform/start_failure.h"

namespace fzw::platform {

void showStartFailureOnSystem(const std::string& title, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), reason.c_str());
}

}  // namespace fzw::platform
