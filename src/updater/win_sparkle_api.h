#pragma once

#include <functional>
#include <string>

// The update library's functions use the C calling convention; on 32-bit Windows that has to be
// spelled out for every pointer to them and for every callback handed to them.
#if defined(_WIN32)
#define FZW_CDECL __cdecl
#else
#define FZW_CDECL
#endif

namespace fzw {

// The functions of WinSparkle that the launcher calls, as the library documents them. Filled at
// run time from the loaded library (or, in tests, from stand-in functions).
struct WinSparkleApi {
  using CanShutdownCallback = int(FZW_CDECL*)();
  using ShutdownRequestCallback = void(FZW_CDECL*)();
  using EventCallback = void(FZW_CDECL*)();

  void(FZW_CDECL* set_appcast_url)(const char* url) = nullptr;
  void(FZW_CDECL* set_app_details)(const wchar_t* company_name, const wchar_t* app_name,
                                   const wchar_t* app_version) = nullptr;
  // Answers 1 when the text holds a valid DSA public key, 0 otherwise.
  int(FZW_CDECL* set_dsa_pub_pem)(const char* dsa_pub_pem) = nullptr;
  void(FZW_CDECL* set_can_shutdown_callback)(CanShutdownCallback callback) = nullptr;
  void(FZW_CDECL* set_shutdown_request_callback)(ShutdownRequestCallback callback) = nullptr;
  void(FZW_CDECL* init)() = nullptr;
  void(FZW_CDECL* check_update_without_ui)() = nullptr;
  void(FZW_CDECL* cleanup)() = nullptr;

  // What the library tells of a check and an update, for the launcher's log. Optional: a library
  // without them still updates; these stay null then.
  void(FZW_CDECL* set_did_find_update_callback)(EventCallback callback) = nullptr;
  void(FZW_CDECL* set_did_not_find_update_callback)(EventCallback callback) = nullptr;
  void(FZW_CDECL* set_update_cancelled_callback)(EventCallback callback) = nullptr;
  void(FZW_CDECL* set_error_callback)(EventCallback callback) = nullptr;
  // 0: no checks of the library's own (optional as well).
  void(FZW_CDECL* set_automatic_check_for_updates)(int state) = nullptr;
};

// Fills the table by looking every function up by its exported name ("win_sparkle_init", ...).
// Throws std::runtime_error naming the first required function that `lookup` cannot find; an
// optional one that is missing stays null.
WinSparkleApi resolveWinSparkleApi(const std::function<void*(const char* name)>& lookup);

}  // namespace fzw
