#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "patcher/managed_file.h"

namespace fzw {

// What the run needs of one patch manifest entry that applies to this platform. A member of the
// wrong type costs only its own file: a `hash` that is null, empty or not text leaves the file
// without a digest, so its update fails; a `compHash` that is not text is dropped (it is never
// verified); a patch whose descriptor is not an object or holds a "filename", "patchHash" or
// "compPatchHash" that is not text is left out, so the file is downloaded whole instead.
struct ManifestEntry {
  std::optional<std::string> hash;
  std::optional<std::string> compHash;
  std::optional<std::string> dl;  // null: the download is named like the file
  std::map<std::string, PatchDescriptor> patches;

  // The entry `name`, or nothing when its "only" does not name `platformTag`. Throws when the
  // entry is not an object, lacks one of its five members, or has an "only" that is not a list or
  // a "dl" that is neither text nor null.
  static std::optional<ManifestEntry> read(const nlohmann::json& entry, const std::string& name,
                                           const std::string& platformTag);
};

}  // namespace fzw
