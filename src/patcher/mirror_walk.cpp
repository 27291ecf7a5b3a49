/*
 * Carries one transfer across the mirrors by alternating sweeps over those that may be asked now
 * with waits for the earliest of the rest. ask turns each failure into two kinds of record:
 * `standings_`, which concerns this transfer alone, and the board, which the run's other transfers
 * see too. nextTry reads both to choose the next wait. `standings_` has no lock, so one walk
 * belongs to one thread.
 */
#include "patcher/mirror_walk.h"

#include <stdexcept>
#include <utility>

#include "codec/bzip2_error.h"
#include "core/process_closing.h"
#include "net/transport_error.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/retry_delay.h"

namespace fzw {

MirrorWalk::MirrorWalk(MirrorBoard& board, const Logger& log, std::string what, WrongBody wrongBody)
    : board_(board), log_(log), what_(std::move(what)), wrongBodyRule_(wrongBody) {}

void MirrorWalk::run(const Attempt& attempt) {
  for (;;) {
    if (sweep(attempt)) return;
    bool forBusy = false;
    const auto next = nextTry(forBusy);
    if (!next) break;
    if (!board_.waitUntil(*next, forBusy)) {
      // waitUntil gives false both for closing and for a spent budget. Closing ends the walk with
      // its own error, whatever the mirrors did before.
      if (ProcessClosing::started()) throw std::runtime_error("the launcher is closing");
      log_.warning("The mirrors asked to wait past the run's limit on waiting; " + what_ +
                   " is not asked again in this run");
      break;
    }
  }
  if (wrongBody_) std::rethrow_exception(wrongBody_);
  if (lastFailure_) std::rethrow_exception(lastFailure_);
  throw std::runtime_error("No mirror is left to deliver " + what_);
}

bool MirrorWalk::sweep(const Attempt& attempt) {
  // Read once per sweep: a mirror whose retry time comes up meanwhile is left to the next sweep,
  // which then follows without a real wait.
  const auto now = MirrorBoard::Clock::now();
  for (const std::string& mirror : board_.order()) {
    const Standing& standing = standings_[mirror];
    if (standing.done || standing.notBefore > now || board_.busyUntil(mirror)) continue;
    if (ask(mirror, attempt)) return true;
  }
  return false;
}

bool MirrorWalk::ask(const std::string& mirror, const Attempt& attempt) {
  Standing& standing = standings_[mirror];
  ++standing.attempts;
  try {
    attempt(mirror);
    board_.noteDelivered(mirror);
    return true;
  } catch (const MirrorBusy& busy) {
    lastFailure_ = std::current_exception();
    --standing.attempts;  // a refusal to serve now is no failed attempt; the budget bounds it
    if (noteBusy(board_, log_, mirror, busy)) {
      log_.info("Mirror " + mirror + " is busy (" + busy.what() + "); asking it again later");
    }
  } catch (const TransportError& failure) {
    lastFailure_ = std::current_exception();
    if (failure.unreachable()) {
      // Needs no `done` mark: a dropped mirror is no longer in the board's order, so neither sweep
      // nor nextTry meets it again.
      dropUnreachable(board_, log_, mirror, lastFailure_);
    } else if (failure.reach() == TransportError::Reach::Refused) {
      log_.warning("Mirror " + mirror + " could not deliver " + what_ + ": " + failure.what());
      standing.done = true;
      board_.noteFileFailed(mirror);
    } else if (standing.attempts >= kAttemptsPerMirror) {
      log_.warning("Mirror " + mirror + " broke off " + what_ + " " +
                   std::to_string(standing.attempts) + " times, the last: " + failure.what());
      standing.done = true;
      board_.noteFileFailed(mirror);
    } else {
      const auto wait = retry_delay::fullJitter(
          retry_delay::backoffBound(standing.attempts, kFirstRetryBound, kLongestRetryBound));
      standing.notBefore = MirrorBoard::Clock::now() + wait;
      log_.info("Mirror " + mirror + " broke off " + what_ + " (" + failure.what() +
                "); asking it again in " + std::to_string(wait.count()) + " ms");
    }
  } catch (const HashMismatchException& failure) {
    blameWrongBody(mirror, failure);
  } catch (const Bzip2Error& failure) {
    blameWrongBody(mirror, failure);
  }
  return false;
}

void MirrorWalk::dropUnreachable(MirrorBoard& board, const Logger& log, const std::string& mirror,
                                 const std::exception_ptr& failure) {
  log.exception("Mirror " + mirror + " failed integrity checks, removing...", failure);
  board.remove(mirror);
}

bool MirrorWalk::noteBusy(MirrorBoard& board, const Logger& log, const std::string& mirror,
                          const MirrorBusy& busy) {
  // On none the board has already dropped the mirror, so only the log line is left to do.
  if (board.noteBusy(mirror, busy.retryAfter())) return true;
  log.warning("Mirror " + mirror + " asks to be left alone too long (" + busy.what() +
              "), removing...");
  return false;
}

void MirrorWalk::blameWrongBody(const std::string& mirror, const std::exception& failure) {
  // The bare throw passes on the exception that ask is handling, so this may be called only from a
  // catch clause. The mirror is not blamed in that case.
  if (wrongBodyRule_ == WrongBody::EndWalk) throw;
  wrongBody_ = std::current_exception();
  log_.warning("Mirror " + mirror + " sent a wrong copy of " + what_ + " (" + failure.what() +
               "); trying the next mirror");
  standings_[mirror].done = true;
  board_.noteFileFailed(mirror);
}

// Each mirror's time is the later of its retry and busy times, and the earliest of these wins. If
// A may be retried at 2 s but is busy until 5 s, and B may be retried at 3 s, the answer is 3 s
// and `forBusy` is false. A mirror whose busy time has just run out gives a time in the past, so
// the next sweep starts at once.
std::optional<MirrorBoard::Clock::time_point> MirrorWalk::nextTry(bool& forBusy) {
  std::optional<MirrorBoard::Clock::time_point> next;
  for (const std::string& mirror : board_.order()) {
    const Standing& standing = standings_[mirror];
    if (standing.done) continue;
    MirrorBoard::Clock::time_point at = standing.notBefore;
    const auto busy = board_.busyUntil(mirror);
    if (busy && *busy > at) at = *busy;
    if (!next || at < *next) {
      next = at;
      forBusy = busy.has_value() && *busy >= standing.notBefore;
    }
  }
  return next;
}

}  // namespace fzw
