/*
 * Builds the table of update library functions by asking the caller's lookup for the address of
 * each exported name. Required entries are bound first, so a library that lacks one is refused by
 * an exception before the optional ones are looked up. The finished table is returned by value,
 * and its optional entries may be null.
 */
#include "updater/win_sparkle_api.h"

#include <stdexcept>

namespace fzw {

namespace {

// Converts an exported symbol's address to the function pointer type of the table entry.
template <typename Function>
void bindEntry(Function& entry, const std::function<void*(const char*)>& lookup, const char* name) {
  void* address = lookup(name);
  if (!address) {
    throw std::runtime_error(std::string("the update library has no function ") + name);
  }
  // The function type is deduced from the table field. Nothing checks it against the exported
  // function, so field, name and signature have to be kept in step by hand.
  entry = reinterpret_cast<Function>(address);
}

// A null address is stored as a null pointer instead of throwing, so callers must test such an
// entry before they call through it.
template <typename Function>
void bindOptionalEntry(Function& entry, const std::function<void*(const char*)>& lookup,
                       const char* name) {
  entry = reinterpret_cast<Function>(lookup(name));
}

}  // namespace

WinSparkleApi resolveWinSparkleApi(const std::function<void*(const char* name)>& lookup) {
  WinSparkleApi api;
  bindEntry(api.set_appcast_url, lookup, "win_sparkle_set_appcast_url");
  bindEntry(api.set_app_details, lookup, "win_sparkle_set_app_details");
  bindEntry(api.set_dsa_pub_pem, lookup, "win_sparkle_set_dsa_pub_pem");
  bindEntry(api.set_can_shutdown_callback, lookup, "win_sparkle_set_can_shutdown_callback");
  bindEntry(api.set_shutdown_request_callback, lookup, "win_sparkle_set_shutdown_request_callback");
  bindEntry(api.init, lookup, "win_sparkle_init");
  bindEntry(api.check_update_without_ui, lookup, "win_sparkle_check_update_without_ui");
  bindEntry(api.cleanup, lookup, "win_sparkle_cleanup");
  // From here on a missing name is no error.
  bindOptionalEntry(api.set_did_find_update_callback, lookup,
                    "win_sparkle_set_did_find_update_callback");
  bindOptionalEntry(api.set_did_not_find_update_callback, lookup,
                    "win_sparkle_set_did_not_find_update_callback");
  bindOptionalEntry(api.set_update_cancelled_callback, lookup,
                    "win_sparkle_set_update_cancelled_callback");
  bindOptionalEntry(api.set_error_callback, lookup, "win_sparkle_set_error_callback");
  bindOptionalEntry(api.set_automatic_check_for_updates, lookup,
                    "win_sparkle_set_automatic_check_for_updates");
  return api;
}

}  // namespace fzw
