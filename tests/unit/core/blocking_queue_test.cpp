/*
 * Exercises BlockingQueue first from one thread, then with producers and takers running at once.
 * The threaded tests put numbered items in, so that a lost, doubled or reordered item shows up in
 * the numbers that come out.
 */
#include "core/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace fzw {
namespace {

TEST(BlockingQueue, FirstInFirstOut) {
  BlockingQueue<int> q;
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.tryGet().has_value());
  for (int i = 0; i < 5; ++i) q.put(i);
  EXPECT_EQ(q.size(), 5u);
  EXPECT_EQ(q.get(), 0);
  EXPECT_EQ(*q.tryGet(), 1);
  auto rest = q.drain();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest.front(), 2);
  EXPECT_EQ(rest.back(), 4);
  EXPECT_TRUE(q.empty());
}

TEST(BlockingQueue, GetWaitsForAnItem) {
  BlockingQueue<std::string> q;
  // The pause makes it likely that get is already waiting on an empty queue when the item comes.
  // If get starts later, the test still passes.
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.put("late");
  });
  EXPECT_EQ(q.get(), "late");
  producer.join();
}

// Several producers with one waiting consumer: every item arrives once and each producer's
// items keep their order.
TEST(BlockingQueue, SeveralProducersLoseNothingAndKeepOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 20000;
  BlockingQueue<std::pair<int, int>> q;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < kItems; ++i) q.put({p, i});
    });
  }
  // Starting at -1 lets each producer's first item, 0, pass the same check as the others: every
  // item must be one above the last seen from its producer.
  std::vector<int> lastSeen(kProducers, -1);
  bool ordered = true;
  // get blocks, so a lost item would show as a test that hangs here, not as a failed check.
  for (int n = 0; n < kProducers * kItems; ++n) {
    auto [p, i] = q.get();
    if (i != lastSeen[p] + 1) ordered = false;
    lastSeen[p] = i;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(q.empty());
  for (int last : lastSeen) EXPECT_EQ(last, kItems - 1);
}

// A consumer and a drainer take at the same time (the window and the patch run): every item is
// either taken or drained, never both and never lost.
TEST(BlockingQueue, TakingAndDrainingAtOnceTakesEachItemOnce) {
  constexpr int kProducers = 3;
  constexpr int kItems = 20000;
  constexpr int kTotal = kProducers * kItems;
  BlockingQueue<int> q;
  // One counter per item: producer p's item i has the number p * kItems + i, so item 5 of producer
  // 2 is 40005.
  std::vector<std::atomic<int>> seen(kTotal);
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&q, p] {
      for (int i = 0; i < kItems; ++i) q.put(p * kItems + i);
    });
  }
  threads.emplace_back([&] {
    // Both takers poll without blocking until all items are counted. A blocking get could wait
    // forever once the other thread had taken the last item.
    while (count.load() < kTotal) {
      if (auto item = q.tryGet()) {
        ++seen[*item];
        ++count;
      }
    }
  });
  threads.emplace_back([&] {
    while (count.load() < kTotal) {
      for (int item : q.drain()) {
        ++seen[item];
        ++count;
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count.load(), kTotal);
  int wrong = 0;
  // Checked item by item, because one item lost and another taken twice would still give the right
  // total.
  for (auto& s : seen) wrong += s.load() != 1;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace fzw
