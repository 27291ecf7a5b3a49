#include <stdexcept>

#include "launcher/fzw_launcher.h"

namespace fzw {

void FZWLauncher::enterLaunchGame() { throw std::logic_error("game launch is not built yet"); }

}  // namespace fzw
