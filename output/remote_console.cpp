#include "output/remote_console.h"

#include <atomic>

namespace {
std::atomic<RemoteConsoleTarget*>& Target() {
  static std::atomic<RemoteConsoleTarget*> target{nullptr};
  return target;
}
}  // namespace

int SendRemoteConsole(const char* line) {
  RemoteConsoleTarget* target = Target().load(std::memory_order_acquire);
  if (target == nullptr) return 0;
  return target->SendLine(line);
}

namespace output {
void SetRemoteConsoleTarget(RemoteConsoleTarget* target) {
  Target().store(target, std::memory_order_release);
}
}  // namespace output
