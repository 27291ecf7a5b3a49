#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "updater/win_sparkle_api.h"

namespace fzw {

// A fixed pool of plain C functions of one signature, each forwarding to the C++ callable bound
// to its slot. The update library takes bare function pointers without a context argument, so
// every bound callable needs an entry point of its own.
template <typename R, typename... Args>
class CallbackSlots {
 public:
  using Entry = R(FZW_CDECL*)(Args...);
  static constexpr std::size_t kCount = 8;

  // Binds `target` to a free slot and returns the slot's number. Throws std::length_error when
  // every slot is taken.
  static std::size_t acquire(std::function<R(Args...)> target) {
    std::lock_guard<std::mutex> lock(mutex());
    for (std::size_t slot = 0; slot < kCount; ++slot) {
      if (!targets()[slot]) {
        targets()[slot] = std::move(target);
        return slot;
      }
    }
    throw std::length_error("no free callback slot left");
  }

  static void release(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex());
    targets()[slot] = nullptr;
  }

  static Entry entry(std::size_t slot) { return entries()[slot]; }

  static std::size_t inUse() {
    std::lock_guard<std::mutex> lock(mutex());
    std::size_t count = 0;
    for (const auto& target : targets()) count += target ? 1 : 0;
    return count;
  }

 private:
  // A slot's target is written only while no entry to it has been handed out, so calls read it
  // without the lock. A failure must not unwind through the library's C frames: it ends the
  // process instead (noexcept).
  template <std::size_t Slot>
  static R FZW_CDECL call(Args... args) noexcept {
    return targets()[Slot](std::forward<Args>(args)...);
  }

  template <std::size_t... Slot>
  static std::array<Entry, kCount> makeEntries(std::index_sequence<Slot...>) {
    return {&call<Slot>...};
  }

  static const std::array<Entry, kCount>& entries() {
    static const std::array<Entry, kCount> table = makeEntries(std::make_index_sequence<kCount>());
    return table;
  }

  static std::array<std::function<R(Args...)>, kCount>& targets() {
    static std::array<std::function<R(Args...)>, kCount> bound;
    return bound;
  }

  static std::mutex& mutex() {
    static std::mutex guard;
    return guard;
  }
};

}  // namespace fzw
