/*
 * Tests Body_Budget with a 64 MiB limit. take(n, timeout) must either admit a body at once or wait
 * out the whole timeout and fail, and in_flight() must count only the admitted bytes. A second
 * test checks that give() wakes a waiting take() as soon as room frees.
 */
#include "teq/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace teq {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

TEST(Body_Budget, WhatFitsIsTakenAtOnce) {
  struct Case {
    const char* name;
    std::size_t held;  // already in flight
    std::size_t asked;
    bool taken;
  };
  // Example: 48 MiB held plus 16 MiB asked is exactly 64 MiB, so it fits. One more byte must wait
  // the full 1.0 s and be refused. SMALL_BODY is admitted even when the budget is full, and an
  // oversized body is admitted when nothing is held.
  const Case cases[] = {
      {"room left", 48 * MiB, 16 * MiB, true},
      {"one byte too many", 48 * MiB, 16 * MiB + 1, false},
      {"full, small body", 64 * MiB, Body_Budget::SMALL_BODY, true},
      {"full, just above small", 64 * MiB, Body_Budget::SMALL_BODY + 1, false},
      {"empty, body larger than the limit", 0, 100 * MiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body_Budget budget(64 * MiB);
    if (c.held != 0) {
      // A timeout of 0.0 sets up the held bytes without waiting.
      ASSERT_TRUE(budget.take(c.held, 0.0));
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(budget.take(c.asked, 1.0), c.taken);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (c.taken) {
      EXPECT_LT(waited, 0.5);
      EXPECT_EQ(budget.in_flight(), c.held + c.asked);
    } else {
      // A refusal should come only after nearly all of the 1.0 s timeout has passed.
      EXPECT_GE(waited, 0.9);
      EXPECT_EQ(budget.in_flight(), c.held);
    }
  }
}

TEST(Body_Budget, AWaitingBodyGoesOnWhenRoomFrees) {
  Body_Budget budget(64 * MiB);
  // 60 MiB plus 16 MiB is 76 MiB, above the limit, so the waiter blocks.
  ASSERT_TRUE(budget.take(60 * MiB, 0.0));
  std::atomic<bool> taken{false};
  std::thread waiter([&] { taken = budget.take(16 * MiB, 10.0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken.load());
  auto t0 = std::chrono::steady_clock::now();
  // Giving back 60 MiB leaves 0 in flight, so the waiter's 16 MiB fits and it returns well before
  // its 10 s timeout.
  budget.give(60 * MiB);
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_EQ(budget.in_flight(), 16 * MiB);
  budget.give(16 * MiB);
  EXPECT_EQ(budget.in_flight(), 0u);
}

}  // namespace
}  // namespace teq
