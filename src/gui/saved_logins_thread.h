#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace fzw {

// The thread on which the window calls the saved logins store. The store may wait a minute on
// the credential store (a locked keyring, an unlock prompt, a daemon that hangs); on this thread
// that wait never holds the window's event loop. Calls run one at a time in the order posted,
// so they reach the store in the order the player made them.
//
// The thread starts on first use and lives until the process ends; it is never joined, as a
// call may still be waiting on the credential store when the window closes.
class SavedLoginsThread {
 public:
  // Runs `task` on the store's thread after the tasks posted before it. Never waits.
  static void post(std::function<void()> task);

  // Runs `call` on the store's thread, then, on the main thread unless `context` has been
  // deleted by then, `finished` and `done` with the result. A failure of `call` is thrown again
  // on the main thread after `finished`, where the application hands it to the window's
  // failure hook.
  template <typename Result>
  static void call(QObject* context, std::function<Result()> call, std::function<void(Result)> done,
                   std::function<void()> finished = {}) {
    post([watched = QPointer<QObject>(context), call = std::move(call), done = std::move(done),
          finished = std::move(finished)]() mutable {
      auto answer = std::make_shared<Answer<Result>>();
      try {
        answer->value.emplace(call());
      } catch (...) {
        answer->failure = std::current_exception();
      }
      // Delivered through the application object, which outlives every window: a context that
      // the main thread deletes meanwhile is only ever looked at on the main thread.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [watched, answer, done = std::move(done), finished = std::move(finished)] {
            if (!watched) return;
            if (finished) finished();
            if (answer->failure) std::rethrow_exception(answer->failure);
            done(std::move(*answer->value));
          },
          Qt::QueuedConnection);
    });
  }

 private:
  template <typename Result>
  struct Answer {
    std::optional<Result> value;
    std::exception_ptr failure;
  };
};

}  // namespace fzw
