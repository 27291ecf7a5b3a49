#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fzw {

struct MirrorBoardOptions {
  // A mirror that asks for a longer wait than this is out for the run.
  std::chrono::seconds longestBusyWait{300};
  // No wait of the run ends later than this after its first wait began: past it, the files
  // that still wait fail as any file that no mirror delivered.
  std::chrono::seconds runWaitBudget{600};
  // The backoff of a mirror that says it is busy: a random wait up to `firstBackoff`, the bound
  // doubled for each busy spell in a row up to `longestBackoff`. A Retry-After is waited for in
  // full, and this random wait comes on top of it when it is the longer spread.
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds longestBackoff{60000};
  // A mirror that failed this many files in a row is asked after the others.
  int failuresToAskLast = 3;
};

// The patch run's mirrors and what it has learned of them: which are still live (a mirror that
// cannot be reached is dropped for the run), which asked to be left alone until when (429 and
// 503 answers), and which keep failing files (asked last). Shared by the run's workers; every
// operation takes the board's own lock.
//
// A busy mirror's time is also remembered for the rest of the process, so that the next run (the
// player pressing go again after a failed update) asks it no sooner either.
class MirrorBoard {
 public:
  using Clock = std::chrono::steady_clock;
  // Told the wall-clock time of the next try when the workers begin waiting for busy mirrors,
  // and none when the last such wait is over.
  using WaitingObserver = std::function<void(std::optional<std::chrono::system_clock::time_point>)>;

  explicit MirrorBoard(std::vector<std::string> mirrors, MirrorBoardOptions options = {});
  MirrorBoard(const MirrorBoard&) = delete;
  MirrorBoard& operator=(const MirrorBoard&) = delete;

  void setWaitingObserver(WaitingObserver observer);

  // The live mirrors in list order.
  std::vector<std::string> snapshot() const;
  // The live mirrors in the order a file asks them: list order, with the mirrors that failed
  // the last few files they were asked for moved behind the others.
  std::vector<std::string> order() const;
  bool isLive(const std::string& mirror) const;
  // Drops a mirror for the rest of the run; one no longer listed is ignored.
  void remove(const std::string& mirror);

  void noteDelivered(const std::string& mirror);
  void noteFileFailed(const std::string& mirror);
  // A busy answer, with the wait it asked for if any. Returns when the mirror may be asked
  // again, or none when the wait asked for is over the longest one accepted: the mirror is then
  // dropped for the run.
  std::optional<Clock::time_point> noteBusy(const std::string& mirror,
                                            std::optional<std::chrono::seconds> retryAfter);
  // When the mirror may be asked again, if it is busy now.
  std::optional<Clock::time_point> busyUntil(const std::string& mirror) const;

  // Blocks until `until`. Returns false at once, without waiting, when the wait would end past
  // the run's budget, and as soon as the launcher starts closing. `forBusyMirror` says that the
  // wait is for a mirror that asked for it (the window then says when the next try is).
  bool waitUntil(Clock::time_point until, bool forBusyMirror);

  // Tests only: forgets the busy times remembered for the process.
  static void forgetRememberedBusyTimes();
  // Tests only: the mirror's present busy spell is over, as if its time had passed.
  void endBusySpellForTesting(const std::string& mirror);

 private:
  struct Mirror {
    std::string address;
    bool live = true;
    int failuresInARow = 0;
    int busyInARow = 0;
    std::optional<Clock::time_point> busyUntil;
  };

  Mirror* find(const std::string& address);
  const Mirror* find(const std::string& address) const;
  void beginWait(Clock::time_point until);
  void endWait();

  MirrorBoardOptions options_;
  mutable std::mutex mutex_;
  std::vector<Mirror> mirrors_;
  std::optional<Clock::time_point> firstWait_;
  int busyWaiters_ = 0;
  WaitingObserver observer_;
};

}  // namespace fzw
