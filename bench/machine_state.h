// The two machine states every comparison runs in: the machine as it is,
// and with a spinner of the lowest priority on each core, which keeps the
// cores out of deep idle (so a wake-up costs no exit from a sleep state)
// while taking almost no time from anything that wants to run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

enum class MachineState { kAsIs, kSpinning };

// "as-is" or "spinning": the name in the output.
const char* StateName(MachineState state);

// While it lives, one process per core this process may run on, each at
// nice 19, bound to its core and spinning. The spinners end with this
// object, and with this process should it die. Main thread.
class Spinners {
 public:
  Spinners();
  ~Spinners();
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

  // Spinners running; fewer than the cores when one could not be started.
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The cores this process may run on.
std::vector<int> UsableCores();

}  // namespace bench
