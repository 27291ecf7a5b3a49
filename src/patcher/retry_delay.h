#pragma once

#include <chrono>

namespace fzw {

// The random waits before asking a mirror again. A million launchers ask the same mirrors, and
// those that failed together must not come back together: every wait is spread at random.
namespace retry_delay {

// A wait between 0 and `bound`, evenly spread ("full jitter").
std::chrono::milliseconds fullJitter(std::chrono::milliseconds bound);

// The bound of attempt `attempt` (1 for the first retry) of an exponential backoff: `first`,
// doubled for each later attempt, never above `longest`.
std::chrono::milliseconds backoffBound(int attempt, std::chrono::milliseconds first,
                                       std::chrono::milliseconds longest);

// The wait after a mirror's Retry-After of `asked`: never less than it, spread over the
// following half of it, and at least over one second.
std::chrono::milliseconds afterRetryAfter(std::chrono::seconds asked);

}  // namespace retry_delay

}  // namespace fzw
