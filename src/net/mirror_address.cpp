/*
 * Turns file names on one mirror into addresses. The constructor finds the mirror's folder by
 * resolving a probe name, and of() appends plain names to it; other names, and all names when no
 * folder was found, go through HttpClient::resolve.
 */
#include "net/mirror_address.h"

#include <stdexcept>
#include <string_view>

#include "net/form_encoding.h"
#include "net/http_client.h"

namespace fzw {

namespace {

bool isPlainSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (const char c : segment) {
    if (!isUnreservedCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The folder that relative names resolve into, from how the parser resolves one plain name.
std::string folderOf(const std::string& mirror) {
  constexpr std::string_view kProbe = "probe";
  std::string resolved;
  try {
    resolved = HttpClient::resolve(mirror, std::string(kProbe));
  } catch (const std::invalid_argument&) {
    return {};  // every name then fails as HttpClient::resolve fails it
  }
  const std::string_view view(resolved);
  // The probe must come back as the whole last segment, right after a slash; otherwise appending
  // names could differ from resolving them.
  if (view.size() <= kProbe.size() || view.substr(view.size() - kProbe.size()) != kProbe ||
      view[view.size() - kProbe.size() - 1] != '/') {
    return {};
  }
  return resolved.substr(0, resolved.size() - kProbe.size());
}

}  // namespace

// folder_ is worked out from mirror_, not from the moved-from parameter, so mirror_ must stay
// declared first.
MirrorAddress::MirrorAddress(std::string mirror)
    : mirror_(std::move(mirror)), folder_(folderOf(mirror_)) {}

bool MirrorAddress::isPlainName(const std::string& name) {
  std::string_view rest(name);
  for (;;) {
    const std::size_t slash = rest.find('/');
    // Without a further slash, substr takes the whole rest. A name such as "a/" leaves an empty
    // last segment and is refused.
    if (!isPlainSegment(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::string MirrorAddress::of(const std::string& name) const {
  if (!folder_.empty() && isPlainName(name)) return folder_ + name;
  return HttpClient::resolve(mirror_, name);
}

}  // namespace fzw
