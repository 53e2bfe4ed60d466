/*
 * Runs every wait of the counter through one loop, wait_for, which each public call enters holding
 * _lock, with a predicate for the state it needs and the condition that the matching change wakes.
 * A success applies its change through changed_by, which broadcasts only to conditions that have
 * waiters. finish then decides whether the lock stays with the caller.
 */
#include "thread_util/sized_container.h"

#include "thread_util/assert.h"

#include <ace/Monotonic_Time_Policy.h>
#include <ace/Guard_T.h>
#include <ace/Time_Value_T.h>

namespace thread_util {

// _lock and _clock are declared before the conditions, so they exist when each condition is built
// on them; the monotonic attributes match the deadlines that wait_for computes from
// ACE_Monotonic_Time_Policy.
Sized_Container::Sized_Container(int initial_count, int max_count)
    : _max_count(max_count),
      _current_count(initial_count),
      _not_empty(_lock, _clock),
      _not_full(_lock, _clock),
      _empty(_lock, _clock),
      _changed(_lock, _clock) {}

Sized_Container::~Sized_Container() = default;

int Sized_Container::wait_for(Waited_Condition& cond, const std::function<bool()>& ready,
                              bool do_timeout, double timeout) {
  // ready() is tested first, so a satisfied request succeeds even when closed or with timeout 0;
  // with do_timeout set, a negative timeout fails at once like 0.
  if (ready()) return 0;
  if (_closed) return -1;
  if (do_timeout && timeout <= 0) return -1;
  // One absolute deadline on the monotonic clock for all the wake-ups of this call.
  ACE_Time_Value_T<ACE_Monotonic_Time_Policy> deadline;
  if (do_timeout) {
    ACE_Time_Value relative;
    relative.set(timeout);
    deadline = ACE_Monotonic_Time_Policy()() + relative;
  }
  while (!ready()) {
    if (_closed) return -1;
    // waiters is raised only around the wait itself, so a thread that times out leaves it as it
    // found it, and wake() still reaches the threads that are still waiting.
    ++cond.waiters;
    int result = cond.condition.wait(do_timeout ? &deadline : nullptr);
    --cond.waiters;
    // A -1 before the deadline loops back to wait for what is left of the same deadline, not for a
    // fresh timeout.
    if (result == -1 && !ready()) {
      if (!do_timeout) continue;  // spurious failure of an unlimited wait
      if (deadline <= ACE_Monotonic_Time_Policy()()) return -1;
    }
  }
  return 0;
}

// Called with the lock held, after a successful wait. _changed is woken on every change because
// the predicates of decrease_if and wait_not_empty_if may depend on anything: a count going from 1
// to 0 wakes _not_full, _empty and _changed.
void Sized_Container::changed_by(int delta) {
  _current_count += delta;
  // Most changes find nobody waiting (a queue that keeps up): then they signal nothing.
  if (delta > 0) _not_empty.wake();
  if (delta < 0) _not_full.wake();
  if (_current_count == 0) _empty.wake();
  _changed.wake();
}

int Sized_Container::finish(int result, bool keep_locked) {
  if (result != 0 || !keep_locked) _lock.release();
  return result;
}

int Sized_Container::increase(bool keep_locked, int number_resources, bool do_timeout,
                              double timeout) {
  if (_lock.acquire() == -1) return -1;
  // !_closed is part of the predicate, so close refuses increases even when there is room.
  // Example: with max 3, count 2 and number_resources 2, the test is 1 >= 2, false, so the call
  // waits; a request for more than max_count can end only by time-out or close.
  int result = wait_for(
      _not_full,
      [&] { return !_closed && (_max_count == 0 || _max_count - _current_count >= number_resources); },
      do_timeout, timeout);
  THREAD_UTIL_ASSERT(((_max_count - _current_count) >= number_resources) || do_timeout ||
                         _max_count == 0 || _closed,
                     "((_max_count - _current_count) >= number_resources) || do_timeout || "
                     "_max_count == 0");
  if (result == 0) changed_by(number_resources);
  return finish(result, keep_locked);
}

int Sized_Container::decrease(bool keep_locked, bool do_timeout, double timeout) {
  if (_lock.acquire() == -1) return -1;
  // The predicate ignores _closed, so decreases still succeed after close while the count is above
  // 0.
  int result = wait_for(_not_empty, [&] { return _current_count != 0; }, do_timeout, timeout);
  THREAD_UTIL_ASSERT((_current_count != 0) || (result != 0), "(_current_count != 0) || (result != 0)");
  if (result == 0) {
    THREAD_UTIL_ASSERT(_current_count > 0, "_current_count > 0");
    changed_by(-1);
  }
  return finish(result, keep_locked);
}

int Sized_Container::decrease_if(const std::function<bool()>& predicate, bool keep_locked,
                                 bool do_timeout, double timeout) {
  if (_lock.acquire() == -1) return -1;
  // Waits on _changed, since predicate() may turn true on a change that leaves the count above 0.
  int result = wait_for(
      _changed, [&] { return _current_count > 0 && predicate(); }, do_timeout, timeout);
  THREAD_UTIL_ASSERT((_current_count != 0) || (result != 0), "(_current_count != 0) || (result != 0)");
  if (result == 0) {
    THREAD_UTIL_ASSERT(_current_count > 0, "_current_count > 0");
    changed_by(-1);
  }
  return finish(result, keep_locked);
}

int Sized_Container::wait_empty(bool keep_locked, bool do_timeout, double timeout) {
  if (_lock.acquire() == -1) return -1;
  int result = wait_for(_empty, [&] { return _current_count == 0; }, do_timeout, timeout);
  THREAD_UTIL_ASSERT((_current_count == 0) || (result != 0), "(_current_count == 0) || (result != 0)");
  if (result == 0) THREAD_UTIL_ASSERT(_current_count == 0, "_current_count == 0");
  return finish(result, keep_locked);
}

int Sized_Container::wait_not_empty(bool keep_locked, bool do_timeout, double timeout) {
  if (_lock.acquire() == -1) return -1;
  int result = wait_for(_not_empty, [&] { return _current_count != 0; }, do_timeout, timeout);
  if (result == 0) THREAD_UTIL_ASSERT(_current_count != 0, "_current_count != 0");
  return finish(result, keep_locked);
}

int Sized_Container::wait_not_empty_if(const std::function<bool()>& predicate, bool keep_locked,
                                       bool do_timeout, double timeout) {
  if (_lock.acquire() == -1) return -1;
  int result = wait_for(
      _changed, [&] { return _current_count != 0 && predicate(); }, do_timeout, timeout);
  if (result == 0) THREAD_UTIL_ASSERT(_current_count != 0, "_current_count != 0");
  return finish(result, keep_locked);
}

void Sized_Container::unlock() { _lock.release(); }

// Setting _closed under the lock means no waiter can test it and then sleep through these
// broadcasts.
void Sized_Container::close() {
  ACE_Guard<ACE_Thread_Mutex> guard(_lock);
  _closed = true;
  _not_empty.wake();
  _not_full.wake();
  _empty.wake();
  _changed.wake();
}

int Sized_Container::count() const {
  ACE_Guard<ACE_Thread_Mutex> guard(_lock);
  return _current_count;
}

}  // namespace thread_util
