/*
 * Computes retry waits: backoffBound gives a ceiling without randomness, fullJitter draws a wait
 * up to a ceiling from the calling thread's generator, and afterRetryAfter adds such a draw to the
 * time asked for.
 */
#include "patcher/retry_delay.h"

#include <algorithm>
#include <random>
#include <thread>

namespace fzw::retry_delay {

namespace {

std::mt19937_64& randomSource() {
  // One per thread, seeded apart: every launcher, and every worker of one, draws its own.
  thread_local std::mt19937_64 source([] {
    std::random_device device;
    const auto thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ thread;
  }());
  return source;
}

}  // namespace

std::chrono::milliseconds fullJitter(std::chrono::milliseconds bound) {
  // The distribution below needs an upper bound of at least 0, so a negative one must not reach
  // it.
  if (bound.count() <= 0) return std::chrono::milliseconds(0);
  std::uniform_int_distribution<std::chrono::milliseconds::rep> spread(0, bound.count());
  return std::chrono::milliseconds(spread(randomSource()));
}

std::chrono::milliseconds backoffBound(int attempt, std::chrono::milliseconds first,
                                       std::chrono::milliseconds longest) {
  std::chrono::milliseconds bound = first;
  // With first 500 ms and longest 3000 ms, attempt 4 doubles to 4000 and is cut to 3000. Stopping
  // at longest also keeps a high attempt number from doubling on into overflow.
  for (int step = 1; step < attempt && bound < longest; ++step) bound *= 2;
  return std::min(bound, longest);
}

std::chrono::milliseconds afterRetryAfter(std::chrono::seconds asked) {
  // Asked 10 s, the wait is 10 to 15 s; asked 1 s, the half is 0 in whole seconds, so the
  // one-second minimum gives 1 to 2 s.
  const std::chrono::milliseconds spread =
      std::max<std::chrono::milliseconds>(std::chrono::seconds(1), asked / 2);
  return asked + fullJitter(spread);
}

}  // namespace fzw::retry_delay
