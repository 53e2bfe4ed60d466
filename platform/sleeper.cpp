/*
 * Provides one process-wide real sleeper and a sleeper whose waits can be cut short: SleepMs waits
 * on changed_ under mutex_, Interrupt sets the flag and wakes every waiter, and Resume clears it.
 */
#include "platform/sleeper.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
class ThreadSleeper : public Sleeper {
 public:
  void SleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};
}  // namespace

Sleeper& RealSleeper() {
  static ThreadSleeper* sleeper = new ThreadSleeper;  // used by threads until the process ends
  return *sleeper;
}

void InterruptibleSleeper::SleepMs(int ms) {
  if (ms <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before waiting, so a sleep begun after Interrupt returns at once, and
  // a spurious wakeup just waits again.
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}

void InterruptibleSleeper::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

void InterruptibleSleeper::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = false;
}

bool InterruptibleSleeper::interrupted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupted_;
}

}  // namespace platform
