#include "launcher/fzw_launcher.h"

namespace fzw {

void FZWLauncher::enterCheckForUpdates() { request("GetCredentials"); }

}  // namespace fzw
