#include "gui/toolkit_environment.h"

#include <QtGlobal>
#include <map>
#include <optional>
#include <string>

namespace fzw {

namespace {

// What each changed variable held before the launcher changed it; nullopt where it was unset.
std::map<std::string, std::optional<QByteArray>>& replacedVariables() {
  static std::map<std::string, std::optional<QByteArray>> replaced;
  return replaced;
}

}  // namespace

void ToolkitEnvironment::set(const char* name, const QByteArray& value) {
  std::map<std::string, std::optional<QByteArray>>& replaced = replacedVariables();
  if (replaced.find(name) == replaced.end()) {
    replaced[name] =
        qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
  }
  qputenv(name, value);
}

void ToolkitEnvironment::setUnlessSet(const char* name, const QByteArray& value) {
  if (!qEnvironmentVariableIsSet(name)) set(name, value);
}

void ToolkitEnvironment::restore() {
  // Removed again where it was unset: an empty value is still a value that a started program
  // would inherit.
  for (const auto& [name, before] : replacedVariables()) {
    if (before) {
      qputenv(name.c_str(), *before);
    } else {
      qunsetenv(name.c_str());
    }
  }
  replacedVariables().clear();
}

}  // namespace fzw
