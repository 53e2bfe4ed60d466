/*
 * Tests Thread through two subclasses: Spinner, whose run() polls is_stopped() until it is
 * stopped, and Quick, whose run() returns at once. The tests expect the states before and after a
 * run, a cooperative stop that ends within 2 s, no run() after an early stop, harmless repeated
 * joins, and the end of the process on a second start() or on current() called outside a library
 * thread.
 */
#include "thread_util/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace thread_util {
namespace {

// Runs until stopped; records what it saw.
class Spinner : public Thread {
 public:
  // Stops and joins before the atomics that run() writes are destroyed, even when a test fails
  // early.
  ~Spinner() override {
    stop();
    join();
  }
  std::atomic<int> runs{0};
  std::atomic<bool> saw_self{false};

 protected:
  int run() override {
    // Seen before the run is counted: the test reads it once it sees the count.
    saw_self = (Thread::current() == this);
    ++runs;
    while (!Thread::is_stopped()) Thread::sleep(0.001);
    return 7;
  }
};

class Quick : public Thread {
 public:
  ~Quick() override { join(); }
  std::atomic<int> runs{0};

 protected:
  int run() override {
    ++runs;
    return 0;
  }
};

TEST(Thread, RunsUntilCooperativeStopAndKnowsItself) {
  Spinner t;
  EXPECT_EQ(t.state(), Thread::state_is_inited);
  t.start();
  while (t.runs.load() == 0) Thread::yield();
  EXPECT_TRUE(t.saw_self.load());
  auto begin = std::chrono::steady_clock::now();
  t.stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(t.state(), Thread::state_is_finished);
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(Thread, StopBeforeRunningSkipsRun) {
  Quick t;
  t.stop();
  t.start();
  t.join();
  EXPECT_EQ(t.runs.load(), 0);
  EXPECT_EQ(t.state(), Thread::state_is_finished);
}

TEST(Thread, JoinAfterRunReturnedAndJoinTwice) {
  Quick t;
  t.start();
  t.join();
  t.join();  // the second join is a no-op
  EXPECT_EQ(t.runs.load(), 1);
  Quick never_started;
  never_started.join();  // returns at once
}

TEST(Thread, IsStoppedOutsideLibraryThreadsIsFalse) { EXPECT_FALSE(Thread::is_stopped()); }

TEST(ThreadDeathTest, ProgrammingErrorsEndTheProcess) {
  // The threadsafe style re-executes the test binary for each death test instead of forking a
  // process that may already run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Quick t;
        t.start();
        t.start();
      },
      "_state == state_is_inited");
  EXPECT_DEATH(Thread::current(), "Assertion failed: 0");
}

}  // namespace
}  // namespace thread_util
