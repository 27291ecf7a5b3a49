#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "core/launcher_queues.h"
#include "updater/callback_adapter.h"
#include "updater/win_sparkle_api.h"

namespace fzw {

// The launcher's side of the Windows update library: configures and starts it, asks it for a
// silent check and answers its two callbacks. One exists for the whole process and is never
// destroyed before exit, so that the callbacks handed to the library stay valid.
class Updater {
 public:
  // Hands the library the feed address, the application's details, the public key and the two
  // callbacks, starts it and registers its cleanup for process exit. Throws UpdaterUnavailable
  // without calling the library when the feed address is not ASCII or the key file cannot be
  // read, and without starting it when the library rejects the key: update packages must never
  // go unchecked.
  Updater(LauncherToGuiQueue& launcherToGui, const WinSparkleApi& library);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The C function that calls `Method` of this updater with the result type R and the argument
  // types Args, made on first use and kept in `cfuncs` for as long as the updater lives.
  template <auto Method, typename R = void, typename... Args>
  typename CallbackAdapter<R, Args...>::Function wrapCallback();

  // Asks the library for a check without its own user interface.
  void checkForUpdates();
  // The library's question whether the launcher may shut down now; any thread may ask. No while
  // a patch run writes game files or the game engine runs (see ShutdownBlocker).
  bool canShutdown();
  // The library's request to shut down: the window closes on the exit message. Any thread.
  void requestShutdown();

  // What the library tells of its check and of the update, written to the log (any thread):
  // a newer launcher was found and offered, none was found, the player put it off, or the check
  // or the update failed (nothing is installed then).
  void updateFound();
  void noUpdateFound();
  void updateCancelled();
  void updateFailed();

  std::size_t cachedCallbacks() const { return cfuncs.size(); }

 private:
  template <auto Method, typename R, typename... Args>
  struct CallbackKey {};

  // Hands the library the event callbacks it has (see WinSparkleApi).
  void listenToLibraryEvents();

  LauncherToGuiQueue& launcherToGui;
  // Adapters by function, result type and argument types; each holds a CallbackAdapter.
  std::map<std::type_index, std::shared_ptr<void>> cfuncs;
  WinSparkleApi library;
  std::string feed;
  // Whether the last check found an update: a failure after it is the download's or the
  // signature's, one before it the feed's.
  std::atomic<bool> found{false};
};

template <auto Method, typename R, typename... Args>
typename CallbackAdapter<R, Args...>::Function Updater::wrapCallback() {
  using Adapter = CallbackAdapter<R, Args...>;
  const std::type_index key(typeid(CallbackKey<Method, R, Args...>));
  auto found = cfuncs.find(key);
  if (found == cfuncs.end()) {
    std::function<R(Args...)> target = [this](Args... args) -> R {
      if constexpr (std::is_void_v<R>) {
        (this->*Method)(std::forward<Args>(args)...);
      } else {
        return static_cast<R>((this->*Method)(std::forward<Args>(args)...));
      }
    };
    found = cfuncs.emplace(key, std::make_shared<Adapter>(std::move(target))).first;
  }
  return static_cast<Adapter*>(found->second.get())->function();
}

}  // namespace fzw
