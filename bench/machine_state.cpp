#include "bench/machine_state.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

const char* StateName(MachineState state) { return state == MachineState::kAsIs ? "as-is" : "spinning"; }

std::vector<int> UsableCores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {0};
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  return cores;
}

namespace {

// The child's whole life: nothing but system calls that are safe after a
// fork from a process with threads, then a loop.
[[noreturn]] void Spin(int core, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  ::setpriority(PRIO_PROCESS, 0, 19);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  ::sched_setaffinity(0, sizeof set, &set);
  for (;;) __asm__ __volatile__("" ::: "memory");
}

}  // namespace

Spinners::Spinners() {
  const pid_t parent = ::getpid();
  for (int core : UsableCores()) {
    const pid_t pid = ::fork();
    if (pid == 0) Spin(core, parent);
    if (pid > 0) pids_.push_back(pid);
  }
}

Spinners::~Spinners() {
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

}  // namespace bench
