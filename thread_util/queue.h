// queue: the bounded blocking priority queue of TEQ senders and processors.
#pragma once

#include "thread_util/assert.h"
#include "thread_util/stable_priority_queue.h"

#include <ace/Condition_Attributes.h>
#include <ace/Condition_Thread_Mutex.h>
#include <ace/Guard_T.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value_T.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace thread_util {

// Serves higher priority() first, equal priorities in arrival order. T needs priority()
// convertible to int. Safe for any number of producers and consumers.
// Time-outs: negative waits without limit, otherwise at most timeout seconds (0: no wait).
//
// A message passes through here on every hop of the message library, so a hop costs as
// little as it can: a thread is woken only when one waits for what has changed, and it is
// woken after the lock is released, so that it does not wake only to wait for the lock.
template <class T>
class queue {
  struct lower_priority {
    bool operator()(const T& a, const T& b) const {
      return static_cast<int>(a.priority()) < static_cast<int>(b.priority());
    }
  };

 public:
  // size: capacity, 0 = unbounded.
  explicit queue(int size) : _impl(std::make_unique<impl>(size)) {}

  queue(const queue&) = delete;
  queue& operator=(const queue&) = delete;

  // A consumer that finds the queue empty first watches it for up to seconds before it
  // sleeps: a message that comes meanwhile is taken without the producer waking a sleeping
  // thread, which costs far more when the consumer's core has gone idle (on a virtual machine
  // a halted core takes some 100 microseconds to wake). While watching it gives way to any
  // thread ready on its core; on a core found busy with other work it sleeps at once for a
  // quarter of a second. 0 (the default) sleeps at once. Set before consumers run.
  void set_watch(double seconds) { _impl->watch_time = std::chrono::duration<double>(seconds); }

  // Waits for room; false when none came within the time-out or the queue is closed.
  bool put(const T& x, double timeout) {
    impl& s = *_impl;
    bool wake;
    {
      ACE_Guard<ACE_Thread_Mutex> guard(s.lock);
      if (!s.wait(s.not_full, s.not_full_waiters, [&] { return s.closed || s.has_room(); }, timeout) ||
          s.closed)
        return false;
      s.items.push(x);
      s.published();
      wake = s.not_empty_waiters > 0;
    }
    if (wake) s.not_empty.signal();
    return true;
  }

  // Puts items[0..count) in order as room comes, waiting at most timeout each time the queue
  // is full; returns how many went in (fewer only on time-out or close). The consumers are
  // woken once for all that went in together, and a full queue makes this producer wait for
  // room for several (half the capacity, or all that is left), not for one at a time: a
  // producer and a consumer that take turns over single places cost two thread switches a
  // message.
  std::size_t put_all(const T* items, std::size_t count, double timeout) {
    impl& s = *_impl;
    std::size_t done = 0;
    while (done < count) {
      bool wake;
      {
        ACE_Guard<ACE_Thread_Mutex> guard(s.lock);
        const std::size_t wanted = std::min(count - done, s.batch_room());
        s.wait(s.room_for_batch, s.batch_waiters, [&] { return s.closed || s.room() >= wanted; }, timeout);
        if (s.closed || s.room() == 0) break;
        while (done < count && s.has_room()) s.items.push(items[done++]);
        s.published();
        wake = s.not_empty_waiters > 0;
      }
      if (wake) s.not_empty.broadcast();
    }
    return done;
  }

  // Waits for an element and takes the front one; false when none came within the time-out
  // (a closed queue still hands out what it holds, then answers false at once).
  bool get(T& x, double timeout) {
    impl& s = *_impl;
    if (timeout != 0) timeout = s.watch(timeout);
    bool wake;
    bool wake_batch;
    {
      ACE_Guard<ACE_Thread_Mutex> guard(s.lock);
      if (!s.wait(s.not_empty, s.not_empty_waiters, [&] { return s.closed || !s.items.empty(); },
                  timeout) ||
          s.items.empty())
        return false;
      x = s.items.top();
      s.items.pop();
      s.published();
      wake = s.not_full_waiters > 0;
      wake_batch = s.batch_waiters > 0 && s.room() >= s.batch_room();
    }
    if (wake) s.not_full.signal();
    if (wake_batch) s.room_for_batch.broadcast();
    return true;
  }

  // Waits until the queue holds an element, without taking it; false when none came within
  // the time-out, or the queue is closed and empty.
  bool wait_filled(double timeout) {
    impl& s = *_impl;
    ACE_Guard<ACE_Thread_Mutex> guard(s.lock);
    s.wait(s.not_empty, s.not_empty_waiters, [&] { return s.closed || !s.items.empty(); }, timeout);
    return !s.items.empty();
  }

  // Moves up to max front elements, in the order get() would hand them out, to the end of
  // out without waiting; returns how many. Whoever waits for room is woken.
  std::size_t take(std::vector<T>& out, std::size_t max) {
    impl& s = *_impl;
    std::size_t taken = 0;
    int waiters;
    bool wake_batch;
    {
      ACE_Guard<ACE_Thread_Mutex> guard(s.lock);
      for (; taken < max && !s.items.empty(); ++taken) {
        out.push_back(s.items.top());
        s.items.pop();
      }
      s.published();
      waiters = s.not_full_waiters;
      wake_batch = s.batch_waiters > 0 && s.room() >= s.batch_room();
    }
    if (taken != 0 && waiters > 0) {
      if (taken == 1)
        s.not_full.signal();
      else
        s.not_full.broadcast();
    }
    if (taken != 0 && wake_batch) s.room_for_batch.broadcast();
    return taken;
  }

  // Refuses further puts and wakes every waiter (owner shutting down). Any thread.
  void close() {
    impl& s = *_impl;
    ACE_Guard<ACE_Thread_Mutex> guard(s.lock);
    s.closed = true;
    s.not_empty.broadcast();
    s.not_full.broadcast();
    s.room_for_batch.broadcast();
  }

  // Snapshot of the number of elements.
  int size() const {
    ACE_Guard<ACE_Thread_Mutex> guard(_impl->lock);
    return static_cast<int>(_impl->items.size());
  }
  int capacity() const { return _impl->capacity; }

 private:
  struct impl {
    explicit impl(int size)
        : capacity(size), not_empty(lock, clock), not_full(lock, clock), room_for_batch(lock, clock) {}

    bool has_room() const { return capacity == 0 || items.size() < static_cast<std::size_t>(capacity); }
    // Free places (unbounded: as many as anyone asks for).
    std::size_t room() const {
      if (capacity == 0) return static_cast<std::size_t>(-1);
      return items.size() < static_cast<std::size_t>(capacity) ? capacity - items.size() : 0;
    }
    // The room a put_all waits for when the queue is full.
    std::size_t batch_room() const { return capacity <= 1 ? 1 : static_cast<std::size_t>(capacity) / 2; }

    // Items are pushed and popped under the lock; the count is published for watch().
    void published() { filled.store(items.size(), std::memory_order_release); }

    // Watches the empty queue for at most watch_time and the time-out, giving way to any other
    // thread ready on this core; returns the time-out left for the wait that follows
    // (negative stays negative: no limit). When giving way lost the core for long, the core
    // has other work: then it would not have gone idle anyway, and each watch would hand it to
    // that work for a whole time slice, so consumers sleep at once for a while.
    double watch(double timeout) {
      using namespace std::chrono;
      if (watch_time.count() <= 0 || filled.load(std::memory_order_acquire) != 0) return timeout;
      const auto start = steady_clock::now();
      if (start.time_since_epoch().count() < busy_until.load(std::memory_order_relaxed)) return timeout;
      const duration<double> limit =
          timeout > 0 ? std::min(watch_time, duration<double>(timeout)) : watch_time;
      auto now = start;
      while (filled.load(std::memory_order_acquire) == 0 && !closed.load(std::memory_order_acquire) &&
             now - start < limit) {
        sched_yield();
        const auto after = steady_clock::now();
        const bool core_busy = after - now > milliseconds(1);
        now = after;
        if (core_busy) {
          busy_until.store((now + milliseconds(250)).time_since_epoch().count(), std::memory_order_relaxed);
          break;
        }
      }
      if (timeout < 0) return timeout;
      const double left = timeout - duration<double>(now - start).count();
      return left > 0 ? left : 0;
    }

    // Waits on cond (lock held) until ready(); false on time-out. waiters counts the threads
    // waiting on cond, so that the other side signals only when someone listens.
    template <class Ready>
    bool wait(ACE_Condition<ACE_Thread_Mutex>& cond, int& waiters, Ready ready, double timeout) {
      if (ready()) return true;
      if (timeout == 0) return false;
      const bool limited = timeout > 0;
      ACE_Time_Value_T<ACE_Monotonic_Time_Policy> deadline;
      if (limited) {
        ACE_Time_Value relative;
        relative.set(timeout);
        deadline = ACE_Monotonic_Time_Policy()() + relative;
      }
      ++waiters;
      while (!ready()) {
        if (cond.wait(limited ? &deadline : nullptr) == -1 && limited &&
            deadline <= ACE_Monotonic_Time_Policy()())
          break;
      }
      --waiters;
      return ready();
    }

    const int capacity;
    mutable ACE_Thread_Mutex lock;
    ACE_Condition_Attributes_T<ACE_Monotonic_Time_Policy> clock;
    ACE_Condition<ACE_Thread_Mutex> not_empty;
    ACE_Condition<ACE_Thread_Mutex> not_full;
    ACE_Condition<ACE_Thread_Mutex> room_for_batch;
    int not_empty_waiters = 0;  // guarded by lock
    int not_full_waiters = 0;   // guarded by lock
    int batch_waiters = 0;      // guarded by lock
    std::atomic<bool> closed{false};     // set under lock; watch() reads it without
    std::atomic<std::size_t> filled{0};  // items.size(), published
    std::atomic<long long> busy_until{0};  // steady clock ticks; no watch before
    std::chrono::duration<double> watch_time{0};
    // A deque: once it has grown, a message passing through allocates nothing.
    stable_priority_queue<T, std::deque<T>, lower_priority> items;  // guarded by lock
  };
  std::unique_ptr<impl> _impl;
};

}  // namespace thread_util
