// The station's own pauses (a poll interval, the pause after a send) go
// through a Sleeper: real time in the station, a stand-in's time in tests, so
// that a wait of seconds can be tested in milliseconds.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns once ms milliseconds of this sleeper's time have passed.
  virtual void SleepMs(int ms) = 0;
};

// Real sleeps on the calling thread. Thread safe; lives for the whole run.
Sleeper& RealSleeper();

// Real sleeps that another thread can cut short: after Interrupt the sleep in
// progress returns at once, and so does every later one until Resume. A
// station that is leaving must not wait for a pause a command file asked for.
// Thread safe.
class InterruptibleSleeper : public Sleeper {
 public:
  void SleepMs(int ms) override;
  void Interrupt();
  void Resume();
  bool interrupted() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;  // guarded by mutex_
};

}  // namespace platform
