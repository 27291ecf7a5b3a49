#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "core/log.h"
#include "net/mirror_busy.h"
#include "patcher/mirror_board.h"

namespace fzw {

// One transfer's way through the run's mirrors: asks them in the board's order until one
// delivers, and blames each failure on what failed.
// - A mirror that cannot be reached is dropped for the run.
// - A reply that is not the file (an error status, a wrong or overlong body) fails that mirror
//   for this file only: the next mirror is asked, and the mirror stays for the other files.
// - A transfer cut off or stalled is asked of that mirror again, after a random wait, at most
//   kAttemptsPerMirror times in all; the other mirrors are asked meanwhile.
// - A mirror that says it is busy is not asked before the time it named; when every mirror left
//   waits, so does the file, within the run's budget of waiting.
class MirrorWalk {
 public:
  using Attempt = std::function<void(const std::string& mirror)>;

  static constexpr int kAttemptsPerMirror = 3;
  // The first wait before a cut-off transfer is asked again; doubled for the next.
  static constexpr std::chrono::milliseconds kFirstRetryBound{1000};
  static constexpr std::chrono::milliseconds kLongestRetryBound{8000};

  // What a wrong body (HashMismatchException, Bzip2Error) means for the walk.
  enum class WrongBody {
    AskNextMirror,  // that mirror's copy is at fault: the others may have the right one
    EndWalk,        // the transfer is at fault wherever it comes from: the failure passes out
  };

  // `what` names what is transferred, for the log (the download's or the patch's name).
  MirrorWalk(MirrorBoard& board, const Logger& log, std::string what,
             WrongBody wrongBody = WrongBody::AskNextMirror);

  // Runs `attempt` on one mirror after another until one returns. When none delivered, throws
  // what the mirrors did wrong (a wrong body's failure before any other), or a runtime_error
  // when no mirror was left to ask. A failure other than a TransportError, HashMismatchException
  // or Bzip2Error (the local disk's) passes out at once.
  void run(const Attempt& attempt);

  // How a mirror is blamed outside a walk too (the HEAD pass): one that cannot be reached is
  // dropped for the run, with the line that says so; a busy one's wait is noted, and one that
  // asks for too long a wait is dropped. The latter returns whether the mirror is still listed.
  static void dropUnreachable(MirrorBoard& board, const Logger& log, const std::string& mirror,
                              const std::exception_ptr& failure);
  static bool noteBusy(MirrorBoard& board, const Logger& log, const std::string& mirror,
                       const MirrorBusy& busy);

 private:
  struct Standing {
    int attempts = 0;
    bool done = false;  // failed this transfer for good
    std::chrono::steady_clock::time_point notBefore{};
  };

  // One pass over the mirrors that may be asked now; true when one delivered.
  bool sweep(const Attempt& attempt);
  // Asks one mirror; true when it delivered.
  bool ask(const std::string& mirror, const Attempt& attempt);
  void blameWrongBody(const std::string& mirror, const std::exception& failure);
  // When the next mirror may be asked, or none when none is left; sets `forBusy` when that wait
  // is a busy mirror's.
  std::optional<MirrorBoard::Clock::time_point> nextTry(bool& forBusy);

  MirrorBoard& board_;
  const Logger& log_;
  std::string what_;
  WrongBody wrongBodyRule_;
  std::map<std::string, Standing> standings_;
  std::exception_ptr wrongBody_;
  std::exception_ptr lastFailure_;
};

}  // namespace fzw
