#pragma once

#include <string>

namespace fzw::platform {

// Limits where the system looks for a library named without a folder, for the rest of the
// process: on Windows to the system folder and the executable's own folder, never the working
// folder or PATH, where another user or a download may have put a library of the same name.
// Libraries the executable imports are found before main runs and are not affected. Elsewhere
// nothing changes. Returns an empty string, or why the search could only be narrowed (an old
// Windows without the call) or not at all.
std::string restrictLibrarySearch();

}  // namespace fzw::platform
