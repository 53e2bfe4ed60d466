// A bounded poll for conditions that nothing signals (console lines written
// on other threads, connections reaped on a server's next wake-up).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Asks pred every 10 ms for at most timeout_ms; true as soon as it holds,
// else its answer at the end.
inline bool Eventually(const std::function<bool()>& pred, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace test_support
