#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/temp_dir.h"

namespace fzw::test {

// Points the launcher's hosts and game folder somewhere and installs the settings computed
// from that, as the process would at start. The variables are restored when it goes.
class PatcherEnvironment {
 public:
  void use(const std::string& webHost, const std::string& contentHost,
           const std::string& downloadHost, const std::string& gameFolder) {
    variables_.clear();
    set("FIZZWICK_WEB_HOST", webHost);
    set("FIZZWICK_CONTENT_HOST", contentHost);
    set("FIZZWICK_DOWNLOAD_HOST", downloadHost);
    set("PATCHER_BASE", gameFolder);
    installSettings(computeSettings(SettingsInputs::fromProcess()));
  }

 private:
  void set(const char* name, const std::string& value) {
    variables_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }

  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace fzw::test
