#include "output/remote_console.h"

#include <atomic>
#include <mutex>

#include "output/output_lock.h"

namespace {
std::atomic<RemoteConsoleTarget*>& Target() {
  static std::atomic<RemoteConsoleTarget*> target{nullptr};
  return target;
}
}  // namespace

int SendRemoteConsole(const char* line) {
  // Under the writers' lock (ShowText already holds it), so that a target
  // being removed is never in use once SetRemoteConsoleTarget returns.
  std::lock_guard<std::recursive_mutex> lock(output::detail::OutputMutex());
  RemoteConsoleTarget* target = Target().load(std::memory_order_acquire);
  if (target == nullptr) return 0;
  return target->SendLine(line);
}

namespace output {
void SetRemoteConsoleTarget(RemoteConsoleTarget* target) {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  Target().store(target, std::memory_order_release);
}
}  // namespace output
