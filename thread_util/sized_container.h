// Sized_Container: a counter with a maximum on which callers wait for room, for content,
// for emptiness or for any change.
#pragma once

#include <ace/Condition_Attributes.h>
#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <functional>

namespace thread_util {

// Every operation takes the object's lock. With keep_locked set, a successful operation
// returns with the lock still held, so that the caller can change its own container in step
// with the count; it must then call unlock(). On failure the lock is always released.
// Waits: do_timeout false waits without limit; otherwise at most timeout seconds from the call
// (0: no wait). Results: 0 success, -1 when the lock could not be taken, the time-out passed
// or the container was closed.
class Sized_Container {
 public:
  Sized_Container(int initial_count, int max_count);
  ~Sized_Container();

  Sized_Container(const Sized_Container&) = delete;
  Sized_Container& operator=(const Sized_Container&) = delete;

  // Waits (not-full) for room for number_resources, then adds them.
  int increase(bool keep_locked, int number_resources, bool do_timeout, double timeout);
  // Waits (not-empty) for a count above 0, then subtracts one.
  int decrease(bool keep_locked, bool do_timeout, double timeout);
  // Waits (changed) for a count above 0 with predicate() true, then subtracts one.
  int decrease_if(const std::function<bool()>& predicate, bool keep_locked, bool do_timeout,
                  double timeout);
  // Waits (empty) for a count of 0.
  int wait_empty(bool keep_locked, bool do_timeout, double timeout);
  // Waits (not-empty) for a count above 0.
  int wait_not_empty(bool keep_locked, bool do_timeout, double timeout);
  // Waits (changed) for a count above 0 with predicate() true.
  int wait_not_empty_if(const std::function<bool()>& predicate, bool keep_locked,
                        bool do_timeout, double timeout);
  // Releases the lock kept by a successful keep-locked call.
  void unlock();

  // Refuses further increases and ends every wait that is not already satisfied: used when
  // the owner shuts down, so that no producer or consumer waits for a peer that is gone.
  // Decreases still succeed while the count is above 0. Any thread.
  void close();

  // Snapshot of the count (any thread, takes the lock).
  int count() const;
  int max_count() const { return _max_count; }
  // The count, for a caller that holds the lock through a keep-locked call.
  int locked_count() const { return _current_count; }

 private:
  // A condition and the number of threads waiting on it (guarded by _lock), so that a change
  // signals only the conditions someone waits on.
  struct Waited_Condition {
    Waited_Condition(ACE_Thread_Mutex& lock, const ACE_Condition_Attributes& attributes)
        : condition(lock, attributes) {}
    // Wakes every waiter, if there is one (lock held).
    void wake() {
      if (waiters != 0) condition.broadcast();
    }
    ACE_Condition<ACE_Thread_Mutex> condition;
    int waiters = 0;
  };

  // Waits on cond until ready() holds; returns 0, or -1 on time-out or close (lock still held).
  int wait_for(Waited_Condition& cond, const std::function<bool()>& ready, bool do_timeout,
               double timeout);
  void changed_by(int delta);
  int finish(int result, bool keep_locked);

  const int _max_count;
  int _current_count;  // guarded by _lock
  bool _closed = false;  // guarded by _lock
  mutable ACE_Thread_Mutex _lock;
  ACE_Condition_Attributes_T<ACE_Monotonic_Time_Policy> _clock;
  Waited_Condition _not_empty;
  Waited_Condition _not_full;
  Waited_Condition _empty;
  Waited_Condition _changed;
};

}  // namespace thread_util
