#pragma once

#include <string>
#include <vector>

#include "updater/win_sparkle_api.h"

namespace fzw::test {

// A function table whose entries record every call with what they were given, copied at once as
// the real library copies them. One recording exists per process, as one library would.
class RecordingWinSparkle {
 public:
  struct Call {
    std::string function;
    std::string text;                // narrow string argument, bytes as received
    std::vector<std::wstring> wide;  // wide string arguments
  };

  // Forgets every call and sets what set_dsa_pub_pem answers (1: the key is valid).
  static void reset(int keyAnswer = 1);
  static WinSparkleApi table();
  // The table with the optional entries too: the event callbacks, each kept by the name of its
  // setter less "win_sparkle_set_" (e.g. "error_callback"), and set_automatic_check_for_updates.
  static WinSparkleApi tableWithEvents();
  static WinSparkleApi::EventCallback eventCallback(const std::string& name);

  static const std::vector<Call>& calls();
  static std::vector<std::string> functionNames();
  static WinSparkleApi::CanShutdownCallback canShutdownCallback();
  static WinSparkleApi::ShutdownRequestCallback shutdownRequestCallback();
};

}  // namespace fzw::test
