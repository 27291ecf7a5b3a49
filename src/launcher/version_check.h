#pragma once

#include <optional>
#include <string>

#include "core/settings.h"

namespace fzw {

// Compares two dotted version texts numerically: true when `v1` is newer than `v2`, false when
// it is equal or older, no answer when the two have different numbers of parts. Parts are read
// from the first and only as far as the deciding one; a part read that is not a whole decimal
// number throws std::invalid_argument.
std::optional<bool> versionCmp(const std::string& v1, const std::string& v2);

// Address of the launcher-info document for the system `systemId` ("linux", "darwin", ...).
std::string launcherInfoAddress(const Settings& s, const std::string& systemId);

}  // namespace fzw
