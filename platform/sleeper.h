// The station's own pauses (a poll interval, the pause after a send) go
// through a Sleeper: real time in the station, a stand-in's time in tests, so
// that a wait of seconds can be tested in milliseconds.
#pragma once

namespace platform {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns once ms milliseconds of this sleeper's time have passed.
  virtual void SleepMs(int ms) = 0;
};

// Real sleeps on the calling thread. Thread safe; lives for the whole run.
Sleeper& RealSleeper();

}  // namespace platform
