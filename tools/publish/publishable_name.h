#pragma once

#include <optional>
#include <string>

namespace fzw::publish {

// Why a game file name (relative, "/" between components) cannot be published, or nothing when
// it can. `reachesWindows` is set when the file is published for a Windows platform, where a
// backslash or a colon would let the name leave the game folder (a path or drive separator).
std::optional<std::string> whyNotPublishable(const std::string& name, bool reachesWindows);

}  // namespace fzw::publish
