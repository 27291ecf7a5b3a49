/*
 * Turns one JSON manifest entry into the typed values a managed file is built from.
 * ManifestEntry::read settles the platform question before it looks at the other members, so an
 * entry for another platform is passed over even when its hash or patches are missing. Absent
 * members throw by way of memberOf; a wrong type mostly becomes an empty optional or a left-out
 * patch.
 */
#include "patcher/manifest_entry.h"

#include <algorithm>
#include <stdexcept>

namespace fzw {

namespace {

using Json = nlohmann::json;

// The reference points into `entry` and is good only while that lives. A member that is present
// but null counts as found.
const Json& memberOf(const Json& entry, const std::string& name, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end()) {
    throw std::runtime_error("The manifest entry \"" + name + "\" lacks \"" + key + "\"");
  }
  return *found;
}

// An empty string is text and comes through as it is.
std::optional<std::string> textOrNothing(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

bool appliesTo(const Json& entry, const std::string& name, const std::string& platformTag) {
  const Json& only = memberOf(entry, name, "only");
  if (!only.is_array()) {
    throw std::runtime_error("The manifest entry \"" + name +
                             "\" has an \"only\" that is not a list");
  }
  // Tags that are not text are skipped, and an empty list applies to no platform.
  return std::any_of(only.begin(), only.end(), [&](const Json& tag) {
    return tag.is_string() && tag.get<std::string>() == platformTag;
  });
}

// A descriptor whose required members are all text; other members are ignored.
std::optional<PatchDescriptor> descriptorOf(const Json& descriptor) {
  if (!descriptor.is_object()) return std::nullopt;
  PatchDescriptor result;
  for (const auto& [key, value] : descriptor.items()) {
    if (value.is_string()) {
      result[key] = value.get<std::string>();
    } else if (key == "filename" || key == "patchHash" || key == "compPatchHash") {
      // A number under "filename" costs the whole patch, while a number under some other key costs
      // only that key.
      return std::nullopt;
    }
  }
  return result;
}

std::map<std::string, PatchDescriptor> patchesOf(const Json& patches) {
  std::map<std::string, PatchDescriptor> result;
  if (!patches.is_object()) return result;
  for (const auto& [oldHash, descriptor] : patches.items()) {
    if (auto usable = descriptorOf(descriptor)) result[oldHash] = std::move(*usable);
  }
  return result;
}

}  // namespace

std::optional<ManifestEntry> ManifestEntry::read(const Json& entry, const std::string& name,
                                                 const std::string& platformTag) {
  if (!entry.is_object()) {
    throw std::runtime_error("The manifest entry \"" + name + "\" is not an object");
  }
  if (!appliesTo(entry, name, platformTag)) return std::nullopt;
  ManifestEntry read;
  read.hash = textOrNothing(memberOf(entry, name, "hash"));
  const Json& dl = memberOf(entry, name, "dl");
  // Checked before the conversion, which would turn a number into nothing and so make it look like
  // null, the sign that the download is named like the file.
  if (!dl.is_null() && !dl.is_string()) {
    throw std::runtime_error("The manifest entry \"" + name + "\" has a \"dl\" that is not text");
  }
  read.dl = textOrNothing(dl);
  read.compHash = textOrNothing(memberOf(entry, name, "compHash"));
  read.patches = patchesOf(memberOf(entry, name, "patches"));
  return read;
}

}  // namespace fzw
