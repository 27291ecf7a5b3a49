#pragma once

#include <cstddef>
#include <functional>

#include "updater/callback_slots.h"

namespace fzw {

// A plain C function that the update library can call, bound to a C++ callable. The function
// stays valid for as long as the adapter lives; dropping the adapter frees its slot.
template <typename R, typename... Args>
class CallbackAdapter {
 public:
  using Function = typename CallbackSlots<R, Args...>::Entry;

  explicit CallbackAdapter(std::function<R(Args...)> target)
      : slot_(CallbackSlots<R, Args...>::acquire(std::move(target))) {}
  ~CallbackAdapter() { CallbackSlots<R, Args...>::release(slot_); }
  CallbackAdapter(const CallbackAdapter&) = delete;
  CallbackAdapter& operator=(const CallbackAdapter&) = delete;

  Function function() const { return CallbackSlots<R, Args...>::entry(slot_); }

 private:
  std::size_t slot_;
};

}  // namespace fzw
