// The remote console: every console line, as a string message, to the one
// program on the remote-console port (net/ports.h) that announced itself
// last (with any string message).
//
// Console writers on every thread hand lines over without waiting: lines go
// into a short bounded queue that one forwarding thread writes to the viewer.
// A viewer that stops reading only fills that queue; further lines are
// dropped and counted, so neither the console nor run control waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "output/remote_console.h"

class TeqServer;

namespace remote_console {
inline constexpr std::size_t kQueueLines = 256;
}  // namespace remote_console

// Hands console lines to a TeqServer's current peer from a thread of its own.
class RemoteConsoleForwarder : public RemoteConsoleTarget {
 public:
  explicit RemoteConsoleForwarder(TeqServer& server);
  // Stops the forwarding thread; lines still queued are dropped.
  ~RemoteConsoleForwarder() override;

  // 1 when no viewer has announced itself; otherwise queues the line (or
  // drops and counts it when the queue is full) and returns 0. Never waits
  // for the viewer. Any thread; takes mutex_ briefly.
  int SendLine(const char* line) override;

  // Lines dropped because the queue was full. Any thread.
  std::uint64_t dropped() const;
  // Waits up to timeout_ms until the queue is empty and nothing is being
  // written. true when it is. Any thread (tests).
  bool WaitIdle(int timeout_ms) const;

 private:
  void Run();

  TeqServer& server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::string> lines_;  // guarded by mutex_
  bool busy_ = false;              // guarded by mutex_: a line is being written
  bool stopping_ = false;          // guarded by mutex_
  std::uint64_t dropped_ = 0;      // guarded by mutex_
  std::thread thread_;
};

// Writes "Creating Remote Console Server", creates the server on port (0: any
// free port) with no callback, starts it and connects the console writers to
// it. 0. Main thread, once.
int CreateRemoteConsole(int port);

// The remote console server, null before CreateRemoteConsole.
TeqServer* RemoteConsoleServer();
RemoteConsoleForwarder* RemoteConsole();
