/*
 * Tests the queue, the ordered container under it and the counter with cases worked out by hand,
 * and the races that matter: a put or get waiting for the other side, close ending waits, many
 * producers and consumers with and without the empty-queue watch, and a timed-out waiter that must
 * not hide a later one from the next change. Time margins are wide, so a failure points to a lost
 * wake-up, which lasts to the full time-out, rather than to a slow machine.
 */
#include "thread_util/queue.h"
#include "thread_util/sized_container.h"
#include "thread_util/stable_priority_queue.h"
#include "thread_util/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace thread_util {
namespace {

using Clock = std::chrono::steady_clock;

// priority() is all that queue needs; tag tells which element came out.
struct Item {
  int prio = 0;
  int tag = 0;
  int priority() const { return prio; }
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(StablePriorityQueue, DescendingPriorityKeepsArrivalAmongEquals) {
  struct Case {
    std::vector<int> in;
    std::vector<int> out_tags;  // tags = arrival index
  };
  // Worked: in {0, 3, 1, 3, 2} the two 3s (tags 1 and 3) leave first in arrival order, then 2 (tag
  // 4), 1 (tag 2) and 0 (tag 0).
  const Case cases[] = {
      {{0, 3, 1, 3, 2}, {1, 3, 4, 2, 0}},
      {{1, 1, 1}, {0, 1, 2}},
      {{2, 1, 0}, {0, 1, 2}},
      {{0, 1, 2}, {2, 1, 0}},
      {{-1, 5, -1, 0}, {1, 3, 0, 2}},
  };
  for (const Case& c : cases) {
    // Unbounded, so every put with time-out 0 succeeds; get with time-out 0 answers false once the
    // queue is empty, which ends the drain loop.
    queue<Item> q(0);
    for (int i = 0; i < static_cast<int>(c.in.size()); ++i) ASSERT_TRUE(q.put({c.in[i], i}, 0));
    std::vector<int> tags;
    Item x;
    while (q.get(x, 0)) tags.push_back(x.tag);
    EXPECT_EQ(tags, c.out_tags);
  }
}

TEST(QueueDeathTest, NonEmptyContainerIsRefused) {
  struct less_prio {
    bool operator()(const Item& a, const Item& b) const { return a.prio < b.prio; }
  };
  // The pattern escapes the parentheses of the assertion text that the constructor passes.
  EXPECT_DEATH((stable_priority_queue<Item, std::list<Item>, less_prio>(less_prio(), {Item{}})),
               "c.size\\(\\) == 0");
}

TEST(Queue, FullQueueTimesOutAndWakesWhenRoomIsMade) {
  queue<Item> q(2);
  ASSERT_TRUE(q.put({0, 1}, 0));
  ASSERT_TRUE(q.put({0, 2}, 0));

  auto t0 = Clock::now();
  EXPECT_FALSE(q.put({0, 3}, 0));
  EXPECT_LT(seconds_since(t0), 0.1);

  t0 = Clock::now();
  EXPECT_FALSE(q.put({0, 3}, 1.0));
  double waited = seconds_since(t0);
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(waited, 3.0);

  std::atomic<bool> put_done{false};
  // The producer may start waiting before or after the get frees a place; either way its put
  // succeeds, leaving one old and one new element.
  std::thread producer([&] { put_done = q.put({0, 3}, -1); });
  Item x;
  ASSERT_TRUE(q.get(x, -1));
  producer.join();
  EXPECT_TRUE(put_done.load());
  EXPECT_EQ(q.size(), 2);
}

TEST(Queue, UnboundedNeverBlocksAndEmptyGetWaitsForPut) {
  queue<Item> q(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.put({i % 4, i}, 0));
  Item x;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.get(x, 0));
  EXPECT_FALSE(q.get(x, 0));

  std::thread producer([&] { q.put({2, 42}, 0); });
  ASSERT_TRUE(q.get(x, -1));
  producer.join();
  EXPECT_EQ(x.tag, 42);
}

TEST(Queue, CloseEndsWaitsButHandsOutWhatItHolds) {
  queue<Item> q(1);
  std::atomic<int> result{-1};
  // close may come before the consumer waits; a closed empty queue answers false at once, so the
  // result is 0 either way.
  std::thread consumer([&] {
    Item x;
    result = q.get(x, -1) ? 1 : 0;
  });
  q.close();
  consumer.join();
  EXPECT_EQ(result.load(), 0);

  queue<Item> full(1);
  ASSERT_TRUE(full.put({0, 1}, 0));
  full.close();
  // Once the queue is closed, even an unlimited put is refused, while the element it holds still
  // comes out.
  EXPECT_FALSE(full.put({0, 2}, -1));
  Item x;
  EXPECT_TRUE(full.get(x, -1));
  EXPECT_FALSE(full.get(x, -1));
}

TEST(Queue, ManyProducersAndConsumersLoseNothing) {
  // Consumers that sleep at once, and consumers that watch the empty queue before they sleep.
  for (double watch : {0.0, 50e-6}) {
    SCOPED_TRACE(watch);
    // Capacity 8 makes producers wait for room as well as consumers for content.
    queue<Item> q(8);
    q.set_watch(watch);
    constexpr int kPerProducer = 2000;
    std::atomic<long> sum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p)
      threads.emplace_back([&, p] {
        for (int i = 1; i <= kPerProducer; ++i) q.put({i % 4, i}, -1);
      });
    for (int c = 0; c < 3; ++c)
      threads.emplace_back([&] {
        Item x;
        for (int i = 0; i < kPerProducer; ++i) {
          q.get(x, -1);
          sum += x.tag;
        }
      });
    for (auto& t : threads) t.join();
    // Each producer puts tags 1 to 2000: 3 × 2000 × 2001 / 2 = 6,003,000; a lost or doubled
    // element changes the sum.
    EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
    EXPECT_EQ(q.size(), 0);
  }
}

TEST(Queue, AWatchingConsumerTakesWhatComesAndKeepsItsTimeOutAndClose) {
  // A watch far longer than anything here: every wait must end by what happens to the queue
  // or by its own time-out, never by the watch running out.
  queue<Item> q(2);
  q.set_watch(30.0);
  Item x;

  Clock::time_point start = Clock::now();
  // The watch is cut to min(30, 0.05) s and the wait that follows gets what is left, so this call
  // returns after about 0.05 s.
  EXPECT_FALSE(q.get(x, 0.05));
  EXPECT_LT(seconds_since(start), 10.0);
  EXPECT_FALSE(q.get(x, 0));  // no time-out, no watch

  start = Clock::now();
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.put({1, 7}, 0);
  });
  ASSERT_TRUE(q.get(x, -1));
  producer.join();
  EXPECT_EQ(x.tag, 7);
  EXPECT_LT(seconds_since(start), 10.0);

  start = Clock::now();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.close();
  });
  // The watch loop reads closed, so close ends a watch as well as a sleep.
  EXPECT_FALSE(q.get(x, -1));
  closer.join();
  EXPECT_LT(seconds_since(start), 10.0);
}

TEST(SizedContainer, KeptLockAndPredicateWaits) {
  Sized_Container c(0, 3);
  // A satisfied wait succeeds even with time-out 0; an unsatisfied one fails at once.
  EXPECT_EQ(c.wait_empty(false, true, 0), 0);
  EXPECT_EQ(c.wait_not_empty(false, true, 0), -1);
  EXPECT_EQ(c.increase(false, 4, true, 0), -1);  // more than the maximum never fits
  ASSERT_EQ(c.increase(true, 2, true, 0), 0);     // keep_locked: count changes with the lock held
  EXPECT_EQ(c.locked_count(), 2);
  c.unlock();

  std::atomic<bool> allowed{false};
  std::atomic<int> result{1};
  std::thread taker([&] { result = c.decrease_if([&] { return allowed.load(); }, false, true, 5.0); });
  // Either the taker takes at once from 2 and the increase brings 1 back to 2, or the increase
  // wakes it through _changed and it takes from 3; the count ends at 2 both ways.
  allowed = true;
  // Any change wakes the predicate waiters.
  ASSERT_EQ(c.increase(false, 1, true, 0), 0);
  taker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(c.count(), 2);

  auto t0 = Clock::now();
  // A count of 2 keeps wait_empty waiting out its whole 0.2 s.
  EXPECT_EQ(c.wait_empty(false, true, 0.2), -1);
  EXPECT_GE(seconds_since(t0), 0.19);
  EXPECT_EQ(c.wait_not_empty_if([] { return false; }, false, true, 0), -1);
  EXPECT_EQ(c.decrease(false, true, 0), 0);
  EXPECT_EQ(c.decrease(false, true, 0), 0);
  EXPECT_EQ(c.wait_empty(false, false, 0), 0);
}


TEST(SizedContainer, EachWaitIsWokenByItsChangeAfterAnotherWaiterTimedOut) {
  using Op = std::function<int(Sized_Container&, double timeout)>;
  struct Case {
    const char* name;
    int initial;
    Op wait;
    Op change;
  };
  // The change ops ignore their time-out argument and never wait; each case's initial count lets
  // them succeed at once.
  const Op increase = [](Sized_Container& c, double) { return c.increase(false, 1, true, 0); };
  const Op decrease = [](Sized_Container& c, double) { return c.decrease(false, true, 0); };
  // A change made with the lock kept wakes the waiter once the lock is given up.
  const Op kept_increase = [](Sized_Container& c, double) {
    int r = c.increase(true, 1, true, 0);
    if (r == 0) c.unlock();
    return r;
  };
  const auto yes = [] { return true; };
  // Initial counts leave each wait unsatisfied: 0 for the waits on content, 3 (the maximum) for
  // increase, and 1 for wait_empty.
  const Case cases[] = {
      {"decrease", 0, [](Sized_Container& c, double t) { return c.decrease(false, true, t); },
       increase},
      {"wait_not_empty", 0,
       [](Sized_Container& c, double t) { return c.wait_not_empty(false, true, t); }, kept_increase},
      {"increase", 3, [](Sized_Container& c, double t) { return c.increase(false, 1, true, t); },
       decrease},
      {"wait_empty", 1, [](Sized_Container& c, double t) { return c.wait_empty(false, true, t); },
       decrease},
      {"decrease_if", 0,
       [&](Sized_Container& c, double t) { return c.decrease_if(yes, false, true, t); }, increase},
      {"wait_not_empty_if", 0,
       [&](Sized_Container& c, double t) { return c.wait_not_empty_if(yes, false, true, t); },
       kept_increase},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sized_Container c(k.initial, 3);
    // A waiter that gives up must not take the place of one still waiting.
    std::thread early([&] { EXPECT_EQ(k.wait(c, 0.05), -1); });
    int result = 1;
    Clock::time_point returned_at;
    std::thread waiter([&] {
      result = k.wait(c, 5.0);
      returned_at = Clock::now();
    });
    early.join();
    // The pause lets the second waiter fall asleep first, so the change normally has to wake it
    // rather than be found ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point changed_at = Clock::now();
    ASSERT_EQ(k.change(c, 0), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    // A missed wake-up ends only at the 5 s time-out.
    EXPECT_LT(std::chrono::duration<double>(returned_at - changed_at).count(), 2.0);
  }
}
}  // namespace
}  // namespace thread_util
