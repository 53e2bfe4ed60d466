/*
 * Builds the shared payload and the arrival counter. The sender arms a round with Expect, the
 * receiving thread calls Arrived once per message, and the sender blocks in WaitLast until the
 * round's last arrival has been stamped under the mutex.
 */
#include "bench/contenders.h"

namespace bench {

std::vector<char> Payload() {
  std::vector<char> bytes(kMaxBody);
  // The letters cycle a to z, so byte 27 is 'b' again.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

void ArrivalCounter::Expect(std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_came_ = false;
  arrived_.store(0, std::memory_order_relaxed);
  target_.store(count, std::memory_order_release);
}

void ArrivalCounter::Arrived() {
  // Only the arrival that brings the count to the target takes the mutex. With a target of 3, the
  // third call stamps the time and wakes the sender.
  const std::uint64_t now = arrived_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (now != target_.load(std::memory_order_acquire)) return;
  const Clock::time_point at = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  last_at_ = at;
  last_came_ = true;
  done_.notify_all();
}

bool ArrivalCounter::WaitLast(Clock::duration timeout, Clock::time_point* last) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!done_.wait_for(lock, timeout, [this] { return last_came_; })) return false;
  *last = last_at_;
  return true;
}

}  // namespace bench
