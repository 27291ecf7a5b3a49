/*
 * Runs small tasks through a WorkerPool to check their order, the thread names, failures, shutdown
 * and the share of the processor budget they hold. What the tasks refer to is declared before the
 * pool, so it outlives the workers. Results are read after waitAll or after the pool's
 * destruction, when no task can still change them.
 */
#include "patcher/worker_pool.h"

#include "core/processor_budget.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fzw {
namespace {

std::string currentThreadName() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(WorkerPoolTest, OneWorkerTakesTasksInSubmissionOrder) {
  std::vector<int> order;
  WorkerPool pool(1, "Patcher-");
  // The vector needs no lock: the single worker is its only writer, and it is read after waitAll.
  // The index is copied because the loop moves on before the task runs.
  for (int i = 0; i < 50; ++i) pool.submit([&order, i] { order.push_back(i); });
  pool.waitAll();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// Every worker is held inside a task until all of them are, so each name shows up.
TEST(WorkerPoolTest, WorkersAreNamedWithThePrefixAndANumber) {
  constexpr int kWorkers = 3;
  std::mutex mutex;
  std::condition_variable allInside;
  int inside = 0;
  std::set<std::string> names;
  WorkerPool pool(kWorkers, "Patcher-");
  for (int i = 0; i < kWorkers; ++i) {
    pool.submit([&] {
      std::unique_lock<std::mutex> lock(mutex);
      names.insert(currentThreadName());
      ++inside;
      allInside.notify_all();
      // The time limit turns a pool with too few workers into a failed comparison of names instead
      // of a test that hangs.
      allInside.wait_for(lock, std::chrono::seconds(10), [&] { return inside == kWorkers; });
    });
  }
  pool.waitAll();
  EXPECT_EQ(names, (std::set<std::string>{"Patcher-1", "Patcher-2", "Patcher-3"}));
}

TEST(WorkerPoolTest, AFailingTaskEndsOnlyItself) {
  std::atomic<int> completed{0};
  WorkerPool pool(2, "Patcher-");
  for (int i = 0; i < 20; ++i) {
    pool.submit([&completed, i] {
      // Tasks 0, 4, 8, 12 and 16 throw, which leaves 15 to count. An exception that left a
      // worker's thread would end the whole process.
      if (i % 4 == 0) throw std::runtime_error("task failed");
      ++completed;
    });
  }
  pool.waitAll();
  EXPECT_EQ(completed.load(), 15);
}

TEST(WorkerPoolTest, DestructionFinishesEveryTaskAlreadySubmitted) {
  std::atomic<int> completed{0};
  {
    // There is no waitAll here: 40 tasks of at least 1 ms on two workers are mostly still queued
    // when the block ends, so the destructor has to finish them.
    WorkerPool pool(2, "Patcher-");
    for (int i = 0; i < 40; ++i) {
      pool.submit([&completed] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++completed;
      });
    }
  }
  EXPECT_EQ(completed.load(), 40);
}

TEST(WorkerPoolTest, WaitingWithNoTasksReturnsAtOnce) {
  WorkerPool pool(2, "Patcher-");
  pool.waitAll();
  SUCCEED();
}

// Each running task holds a processor of the shared budget, so that a decoder's helpers only
// take the processors idle workers leave; finished tasks give them back.
TEST(WorkerPoolTest, RunningTasksCountInTheProcessorBudget) {
  ProcessorBudget& budget = ProcessorBudget::shared();
  // The budget is shared by the process, so the checks compare with this figure and not with zero.
  const std::size_t before = budget.inUse();
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  std::size_t seen = 0;
  {
    WorkerPool pool(2, "Patcher-");
    for (int i = 0; i < 2; ++i) {
      pool.submit([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Both tasks are now held in their wait, so the budget is read while they surely run.
    changed.wait(lock, [&] { return running == 2; });
    seen = budget.inUse();
    release = true;
    changed.notify_all();
    // The tasks need the mutex to return from their wait; holding it through waitAll would
    // deadlock.
    lock.unlock();
    pool.waitAll();
  }
  EXPECT_EQ(seen, before + 2);
  EXPECT_EQ(budget.inUse(), before);
}

}  // namespace
}  // namespace fzw
