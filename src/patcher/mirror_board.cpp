/*
 * Keeps one record per mirror under the board's mutex, and a process-wide table of busy times
 * under a mutex of its own. The constructor reads that table and noteBusy writes to it, which
 * carries waits from one board to the next. Workers read the order and busy times, report how each
 * request went, and sleep in waitUntil. The board's lock is held neither during that sleep nor
 * while the observer runs, so the other workers go on. Where both locks are needed, the board's is
 * taken first.
 */
#include "patcher/mirror_board.h"

#include <algorithm>
#include <map>
#include <utility>

#include "patcher/retry_delay.h"
#include "platform/closing_signal.h"

namespace fzw {

namespace {

// Busy times outlive the run that was told them: the next run of the process keeps them.
struct RememberedBusyTimes {
  std::mutex mutex;
  std::map<std::string, MirrorBoard::Clock::time_point> until;
};

RememberedBusyTimes& remembered() {
  static auto* times = new RememberedBusyTimes();  // outlives every thread
  return *times;
}

void remember(const std::string& mirror, MirrorBoard::Clock::time_point until) {
  auto& times = remembered();
  std::lock_guard<std::mutex> lock(times.mutex);
  auto& kept = times.until[mirror];
  // A mirror new to the table starts at the clock's epoch, so the given time wins. A later,
  // shorter wait never brings a remembered one forward.
  kept = std::max(kept, until);
}

std::optional<MirrorBoard::Clock::time_point> rememberedUntil(const std::string& mirror) {
  auto& times = remembered();
  std::lock_guard<std::mutex> lock(times.mutex);
  const auto found = times.until.find(mirror);
  // A time that has passed stays in the table but counts as none.
  if (found == times.until.end() || found->second <= MirrorBoard::Clock::now()) {
    return std::nullopt;
  }
  return found->second;
}

// A steady clock's time points have no calendar meaning, so what is left of the wait is added to
// the wall clock: 5 s ahead becomes the present wall time plus 5 s.
std::chrono::system_clock::time_point wallTimeOf(MirrorBoard::Clock::time_point when) {
  const auto left = when - MirrorBoard::Clock::now();
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
}

}  // namespace

MirrorBoard::MirrorBoard(std::vector<std::string> mirrors, MirrorBoardOptions options)
    : options_(options) {
  mirrors_.reserve(mirrors.size());
  for (std::string& address : mirrors) {
    Mirror mirror;
    // Looked up before the next line moves the address away.
    mirror.busyUntil = rememberedUntil(address);
    mirror.address = std::move(address);
    mirrors_.push_back(std::move(mirror));
  }
}

void MirrorBoard::setWaitingObserver(WaitingObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// The caller holds `mutex_`. The pointer stays good because the list is not changed after
// construction: a dropped mirror keeps its record and only loses `live`.
MirrorBoard::Mirror* MirrorBoard::find(const std::string& address) {
  for (Mirror& mirror : mirrors_) {
    if (mirror.address == address) return &mirror;
  }
  return nullptr;
}

const MirrorBoard::Mirror* MirrorBoard::find(const std::string& address) const {
  return const_cast<MirrorBoard*>(this)->find(address);
}

std::vector<std::string> MirrorBoard::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> live;
  for (const Mirror& mirror : mirrors_) {
    if (mirror.live) live.push_back(mirror.address);
  }
  return live;
}

std::vector<std::string> MirrorBoard::order() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> first;
  std::vector<std::string> last;
  for (const Mirror& mirror : mirrors_) {
    // Both groups keep list order. With A, B, C and the default threshold of 3, three failures in
    // a row for A give B, C, A; one delivery by A puts it in front again.
    if (!mirror.live) continue;
    (mirror.failuresInARow >= options_.failuresToAskLast ? last : first).push_back(mirror.address);
  }
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

bool MirrorBoard::isLive(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Mirror* mirror = find(address);
  return mirror && mirror->live;
}

void MirrorBoard::remove(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Mirror* mirror = find(address)) mirror->live = false;
}

void MirrorBoard::noteDelivered(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Mirror* mirror = find(address)) {
    mirror->failuresInARow = 0;
    mirror->busyInARow = 0;
  }
}

void MirrorBoard::noteFileFailed(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Mirror* mirror = find(address)) ++mirror->failuresInARow;
}

std::optional<MirrorBoard::Clock::time_point> MirrorBoard::noteBusy(
    const std::string& address, std::optional<std::chrono::seconds> retryAfter) {
  // Done before the lock is taken: remove locks the same mutex, which is not recursive.
  if (retryAfter && *retryAfter > options_.longestBusyWait) {
    remove(address);
    return std::nullopt;
  }
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  Mirror* mirror = find(address);
  if (!mirror || !mirror->live) return std::nullopt;
  // Every request in flight when the mirror said so comes back busy too: one more "busy" while
  // it is still waited for is the same refusal, not a reason to wait longer.
  const bool alreadyWaited = mirror->busyUntil && *mirror->busyUntil > now;
  if (!alreadyWaited) ++mirror->busyInARow;
  // A mirror still busy after the wait it asked for is asked later each time (the bound doubles
  // with every busy spell in a row), or a herd that came back on time would keep it busy.
  const std::chrono::milliseconds backoff = retry_delay::backoffBound(
      std::max(1, mirror->busyInARow), options_.firstBackoff, options_.longestBackoff);
  std::chrono::milliseconds wait{0};
  if (retryAfter && retryAfter->count() > 0) {
    wait = std::max(retry_delay::afterRetryAfter(*retryAfter),
                    *retryAfter + retry_delay::fullJitter(backoff));
  } else if (!alreadyWaited) {
    wait = retry_delay::fullJitter(backoff);
  }
  // Never shortens a wait in progress: with 10 s left, a new wait of 4 s leaves the 10 s standing.
  // A repeated refusal without a Retry-After has a wait of 0 and so changes nothing.
  const Clock::time_point until = std::max(alreadyWaited ? *mirror->busyUntil : now, now + wait);
  mirror->busyUntil = until;
  remember(address, until);
  return until;
}

std::optional<MirrorBoard::Clock::time_point> MirrorBoard::busyUntil(
    const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Mirror* mirror = find(address);
  if (!mirror || !mirror->busyUntil || *mirror->busyUntil <= Clock::now()) return std::nullopt;
  return mirror->busyUntil;
}

bool MirrorBoard::waitUntil(Clock::time_point until, bool forBusyMirror) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!firstWait_) firstWait_ = Clock::now();
    // The budget runs from the start of the first wait and is not a sum of waits. With the default
    // 600 s, a wait ending 590 s after that start is accepted and one ending at 610 s is refused,
    // however short it is.
    if (until > *firstWait_ + options_.runWaitBudget) return false;
  }
  if (forBusyMirror) beginWait(until);
  // Rounded up, since waking a fraction early would find the mirror still busy. A time already
  // past gives a wait of zero.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  const bool closing =
      platform::ClosingSignal::waitFor(std::max(left, std::chrono::milliseconds(0)));
  if (forBusyMirror) endWait();
  return !closing;
}

void MirrorBoard::beginWait(Clock::time_point until) {
  WaitingObserver observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++busyWaiters_;
    // Copied under the lock and called after it is released, so that an observer may use the board
    // without a deadlock. Each waiter reports its own time, so the latest report stands.
    observer = observer_;
  }
  if (observer) observer(wallTimeOf(until));
}

void MirrorBoard::endWait() {
  WaitingObserver observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last waiter to leave picks up the observer; for the others it stays empty and
    // nothing is reported.
    if (--busyWaiters_ == 0) observer = observer_;
  }
  if (observer) observer(std::nullopt);
}

void MirrorBoard::endBusySpellForTesting(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The process-wide table keeps its time, so a board made afterwards may still find the mirror
  // busy.
  if (Mirror* mirror = find(address)) mirror->busyUntil.reset();
}

void MirrorBoard::forgetRememberedBusyTimes() {
  auto& times = remembered();
  std::lock_guard<std::mutex> lock(times.mutex);
  times.until.clear();
}

}  // namespace fzw
