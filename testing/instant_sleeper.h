// A Sleeper whose time passes at once: it only adds up the milliseconds it
// was asked to sleep, so that a wait of seconds runs in a test in moments
// and the test can still tell how long the code meant to wait.
#pragma once

#include <atomic>
#include <thread>

#include "platform/sleeper.h"

namespace test_support {

class InstantSleeper : public platform::Sleeper {
 public:
  void SleepMs(int ms) override {
    asked_ms_ += ms;
    ++calls_;
    std::this_thread::yield();
  }
  long asked_ms() const { return asked_ms_; }
  int calls() const { return calls_; }

 private:
  std::atomic<long> asked_ms_{0};
  std::atomic<int> calls_{0};
};

}  // namespace test_support
