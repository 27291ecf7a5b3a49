#include "launcher/version_check.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/texts.h"
#include "launcher/fzw_launcher.h"
#include "net/url_fetch.h"
#include "platform/platform.h"

namespace fzw {

namespace {

// The document is a few hundred bytes; the player waits at start while it is fetched.
constexpr auto kFetchTimeLimit = std::chrono::seconds(15);
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;
constexpr long kMaxRedirects = 5;

std::vector<std::string> splitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// A whole decimal number without its leading zeros ("" for zero), so that numbers of any length
// compare by length first and then digit by digit.
std::string significantDigits(const std::string& part) {
  if (part.empty()) throw std::invalid_argument("empty version part");
  for (char c : part) {
    if (c < '0' || c > '9') throw std::invalid_argument("version part is not a whole number");
  }
  const std::size_t firstNonZero = part.find_first_not_of('0');
  return firstNonZero == std::string::npos ? std::string() : part.substr(firstNonZero);
}

// Negative, zero or positive as `a` is smaller, equal or larger than `b`.
int compareWholeNumbers(const std::string& a, const std::string& b) {
  const std::string x = significantDigits(a);
  const std::string y = significantDigits(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

// The launcher-info document's first element, or nothing when the document has another shape.
const nlohmann::json* firstEntry(const nlohmann::json& document) {
  if (!document.is_array() || document.empty() || !document.front().is_object()) return nullptr;
  return &document.front();
}

bool isTextOrAbsent(const nlohmann::json& entry, const char* key) {
  auto member = entry.find(key);
  return member == entry.end() || member->is_string();
}

Value textMemberOr(const nlohmann::json& entry, const char* key, Value fallback) {
  auto member = entry.find(key);
  return member == entry.end() ? fallback : Value(member->get<std::string>());
}

}  // namespace

std::optional<bool> versionCmp(const std::string& v1, const std::string& v2) {
  const auto parts1 = splitAtDots(v1);
  const auto parts2 = splitAtDots(v2);
  if (parts1.size() != parts2.size()) return std::nullopt;
  for (std::size_t i = 0; i < parts1.size(); ++i) {
    const int order = compareWholeNumbers(parts1[i], parts2[i]);
    if (order != 0) return order > 0;
  }
  return false;
}

std::string launcherInfoAddress(const Settings& s, const std::string& systemId) {
  auto entry = s.JSONLauncherDict.find(systemId);
  return entry == s.JSONLauncherDict.end() ? s.DefaultJSONLauncherInfo : entry->second;
}

void FZWLauncher::enterCheckForUpdates() {
  if (version.empty() || platform::kIsWindows) {
    request("GetCredentials");
    return;
  }
  const std::string address = launcherInfoAddress(settings(), platform::systemIdentifier());

  FetchResult fetched;
  try {
    FetchOptions options;
    options.timeout = kFetchTimeLimit;
    options.maxRedirects = kMaxRedirects;
    options.maxBodyBytes = kMaxDocumentBytes;
    fetched = fetchUrl(address, options);
    if (fetched.status < 200 || fetched.status > 299) {
      throw std::runtime_error("status " + std::to_string(fetched.status));
    }
  } catch (const std::exception& failure) {
    getLogger().warning("Launcher version check failed: " + std::string(failure.what()));
    sendOutput(
        LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::UnableToCheckForUpdates)}));
    dontClearMessage = true;
    request("GetCredentials");
    return;
  }

  // A document that cannot be read, or whose shape is not the expected one, is reported the same
  // way: a bad document on the server must not stop every launcher at start.
  const auto reportUnreadable = [this] {
    sendOutput(LauncherMessage::with(LAUNCHER_ERROR,
                                     {std::string("ERR001: ") + texts::ERR_JSONParseError}));
    request("GetCredentials");
  };
  const nlohmann::json document = nlohmann::json::parse(fetched.body, nullptr, false);
  const nlohmann::json* entry = document.is_discarded() ? nullptr : firstEntry(document);
  if (!entry || !isTextOrAbsent(*entry, "version") || !isTextOrAbsent(*entry, "rnotes") ||
      !isTextOrAbsent(*entry, "update")) {
    reportUnreadable();
    return;
  }
  const std::string offered = entry->value("version", std::string("0.0.0"));
  std::optional<bool> newer;
  try {
    newer = versionCmp(offered, version);
  } catch (const std::invalid_argument&) {
    reportUnreadable();
    return;
  }
  if (newer.value_or(false)) {
    sendOutput(LauncherMessage::with(
        LAUNCHER_VERSION_UPDATE,
        {textMemberOr(*entry, "version", Value()), textMemberOr(*entry, "rnotes", Value()),
         textMemberOr(*entry, "update", Value(settings().DefaultDownloadLocation))}));
    request("Off");
    return;
  }
  request("GetCredentials");
}

}  // namespace fzw
