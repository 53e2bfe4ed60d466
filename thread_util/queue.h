// queue: the bounded blocking priority queue of TEQ senders and processors.
#pragma once

#include "thread_util/assert.h"
#include "thread_util/sized_container.h"
#include "thread_util/stable_priority_queue.h"

#include <list>
#include <memory>

namespace thread_util {

// Serves higher priority() first, equal priorities in arrival order. T needs priority()
// convertible to int. Safe for any number of producers and consumers.
// Time-outs: negative waits without limit, otherwise at most timeout seconds (0: no wait).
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

  // Waits for room; false when none came within the time-out or the queue is closed.
  bool put(const T& x, double timeout) {
    if (_impl->count.increase(true, 1, timeout >= 0, timeout) != 0) return false;
    _impl->queue.push(x);
    THREAD_UTIL_ASSERT(_impl->check(), "_impl->check ()");
    _impl->count.unlock();
    return true;
  }

  // Waits for an element and takes the front one; false when none came within the time-out
  // (a closed queue still hands out what it holds, then answers false at once).
  bool get(T& x, double timeout) {
    if (_impl->count.decrease(true, timeout >= 0, timeout) != 0) return false;
    THREAD_UTIL_ASSERT(_impl->queue.size() > 0, "_impl->queue.size () > 0");
    x = _impl->queue.top();
    _impl->queue.pop();
    THREAD_UTIL_ASSERT(_impl->check(), "_impl->check ()");
    _impl->count.unlock();
    return true;
  }

  // Refuses further puts and wakes every waiter (owner shutting down). Any thread.
  void close() { _impl->count.close(); }

  // Snapshot of the number of elements.
  int size() const { return _impl->count.count(); }
  int capacity() const { return _impl->count.max_count(); }

 private:
  struct impl {
    explicit impl(int size) : count(0, size) {}
    // Called with count's lock held.
    bool check() const { return static_cast<std::size_t>(count.locked_count()) == queue.size(); }
    Sized_Container count;
    stable_priority_queue<T, std::list<T>, lower_priority> queue;
  };
  std::unique_ptr<impl> _impl;
};

}  // namespace thread_util
