// Body_Budget: the bytes of message bodies being received, summed over every connection of
// the process and kept under a limit, so that peers announcing large bodies and sending them
// slowly (or not at all) cannot make the process hold memory without bound.
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <cstddef>

namespace teq {

// All operations take the budget's lock; any thread.
class Body_Budget {
 public:
  // Limit of the process budget.
  static constexpr std::size_t DEFAULT_LIMIT = 64 * 1024 * 1024;
  // Bodies up to this size never wait: the small messages of run control go through even
  // while large bodies fill the budget.
  static constexpr std::size_t SMALL_BODY = 64 * 1024;

  explicit Body_Budget(std::size_t limit);
  Body_Budget(const Body_Budget&) = delete;
  Body_Budget& operator=(const Body_Budget&) = delete;

  // The process budget (DEFAULT_LIMIT). Created on first use, never destroyed.
  static Body_Budget& instance();

  // Takes bytes for one body when they fit under the limit, when nothing else is in flight
  // (a body as large as the limit must still be able to come) or when the body is small;
  // otherwise waits up to seconds for room. False when there was no room in that time.
  bool take(std::size_t bytes, double seconds);
  // Returns bytes taken by take().
  void give(std::size_t bytes);

  std::size_t in_flight() const;
  std::size_t limit() const;
  // For tests and tuning; bodies already taken are not affected.
  void set_limit(std::size_t limit);

 private:
  bool fits(std::size_t bytes) const;  // lock held

  mutable ACE_Thread_Mutex lock_;
  ACE_Condition<ACE_Thread_Mutex> room_;
  std::size_t limit_;          // guarded by lock_
  std::size_t in_flight_ = 0;  // guarded by lock_
};

}  // namespace teq
