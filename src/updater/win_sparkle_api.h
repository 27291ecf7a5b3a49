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
};

// Fills the table by looking every function up by its exported name ("win_sparkle_init", ...).
// Throws std::runtime_error naming the first function that `lookup` cannot find.
WinSparkleApi resolveWinSparkleApi(const std::function<void*(const char* name)>& lookup);

}  // namespace fzw
