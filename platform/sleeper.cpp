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

}  // namespace platform
