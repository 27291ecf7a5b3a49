#include "platform/library_search.h"

namespace fzw::platform {

// The dynamic linker searches no working folder unless LD_LIBRARY_PATH asks for it, which is
// the player's own choice.
std::string restrictLibrarySearch() {
  return {};
}

}  // namespace fzw::platform
