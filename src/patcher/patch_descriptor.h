#pragma once

#include <map>
#include <string>

namespace fzw {

// Which patch turns an older content into the current one: "filename", "patchHash" and
// "compPatchHash"; other keys are ignored.
using PatchDescriptor = std::map<std::string, std::string>;

}  // namespace fzw
