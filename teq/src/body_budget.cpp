/*
 * Caps the bytes of message bodies held at once: take() blocks until a body fits or a monotonic
 * deadline passes, give() returns bytes and wakes every waiter, and set_limit() wakes them to
 * check again.
 */
#include "teq/body_budget.h"

#include <ace/Guard_T.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value_T.h>

namespace teq {

Body_Budget::Body_Budget(std::size_t limit) : room_(lock_), limit_(limit) {}

Body_Budget& Body_Budget::instance() {
  static Body_Budget* budget = new Body_Budget(DEFAULT_LIMIT);
  return *budget;
}

bool Body_Budget::fits(std::size_t bytes) const {
  // Bodies up to SMALL_BODY always pass, and any body passes when nothing is in flight, so one
  // larger than the limit still goes alone; e.g. limit 100 with 80 in flight makes a 30-byte body
  // above SMALL_BODY wait.
  return bytes <= SMALL_BODY || in_flight_ == 0 || in_flight_ + bytes <= limit_;
}

bool Body_Budget::take(std::size_t bytes, double seconds) {
  ACE_Time_Value relative;
  // A zero or negative time-out gives no wait: the first failed check returns false.
  relative.set(seconds > 0 ? seconds : 0.0);
  ACE_Time_Value_T<ACE_Monotonic_Time_Policy> deadline = ACE_Monotonic_Time_Policy()();
  deadline += relative;
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  while (!fits(bytes)) {
    // The condition waits on the realtime clock: a relative wait each round.
    ACE_Time_Value left = deadline - ACE_Monotonic_Time_Policy()();
    if (left <= ACE_Time_Value::zero) return false;
    ACE_Time_Value until = ACE_OS::gettimeofday() + left;
    room_.wait(&until);
  }
  in_flight_ += bytes;
  return true;
}

void Body_Budget::give(std::size_t bytes) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  // Giving back more than is in flight leaves zero rather than a wrapped count.
  in_flight_ = in_flight_ >= bytes ? in_flight_ - bytes : 0;
  room_.broadcast();
}

std::size_t Body_Budget::in_flight() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return in_flight_;
}

std::size_t Body_Budget::limit() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return limit_;
}

void Body_Budget::set_limit(std::size_t limit) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  limit_ = limit;
  room_.broadcast();
}

}  // namespace teq
