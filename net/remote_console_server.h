// The remote console: every console line, as a string message, to the one
// program on the remote-console port (net/ports.h) that announced itself
// last (with any string message).
//
// Console writers on every thread hand lines over without waiting: lines go
// into a queue bounded in bytes that one forwarding thread takes in batches
// and writes to the viewer. The queue holds several MiB, so a viewer that
// keeps reading gets every line of any burst. Only a viewer that stops
// reading fills it; further lines are then counted and not sent, the
// station's console says so once, and when the viewer reads again it first
// gets one line saying how many lines it missed. Neither the console nor run
// control ever waits for a viewer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/teq_server.h"
#include "output/remote_console.h"
#include "teq/connection_handle.h"

class TeqServer;

namespace remote_console {
// Bytes of queued line text at most (some 25,000 lines of full length).
inline constexpr std::size_t kQueueBytes = 4u << 20;
// Written on the station's console when a viewer stops reading.
inline constexpr char kStalledText[] =
    "Remote Console: the viewer does not read; console lines are not sent to it";
// What a viewer gets first when it reads again: prefix, count, suffix.
inline constexpr char kMissedPrefix[] = "W$Remote Console: ";
inline constexpr char kMissedSuffix[] = " lines not sent while this viewer did not read";
// The console line of a new viewer, before "<host:port> of process <exe:pid>".
inline constexpr char kNewViewerText[] = "Remote Console: new viewer <";
// The last line a replaced viewer gets, before the same.
inline constexpr char kReplacedText[] = "W$Remote Console: this viewer is replaced by the viewer <";
// The longest wait for a replaced viewer to take its last line.
inline constexpr double kReplacedTimeout = 1.0;
}  // namespace remote_console

// Hands console lines to a TeqServer's current peer from a thread of its own.
class RemoteConsoleForwarder : public RemoteConsoleTarget {
 public:
  // queue_bytes: the bound of the queue (tests use a small one).
  explicit RemoteConsoleForwarder(TeqServer& server,
                                  std::size_t queue_bytes = remote_console::kQueueBytes);
  // Stops the forwarding thread; lines still queued are dropped.
  ~RemoteConsoleForwarder() override;

  // 1 when no viewer has announced itself; otherwise queues the line (or
  // counts it as not sent when the queue is full) and returns 0. Never waits
  // for the viewer. Any thread; takes mutex_ briefly.
  int SendLine(const char* line) override;

  // Lines not sent because the queue was full or the viewer's link failed,
  // since the forwarder was made. Any thread.
  std::uint64_t dropped() const;
  // Waits up to timeout_ms until the queue is empty and nothing is being
  // written. true when it is. Any thread (tests).
  bool WaitIdle(int timeout_ms) const;

 private:
  // A line to write: to the current viewer, or (to set) to that one only.
  struct Item {
    std::string text;
    teq::Connection_Handle to;
  };
  void Run();

  TeqServer& server_;
  const std::size_t queue_bytes_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Item> lines_;         // guarded by mutex_
  teq::Connection_Handle viewer_;  // guarded by mutex_: the viewer lines went to last
  std::size_t queued_bytes_ = 0;   // guarded by mutex_: text bytes in lines_
  bool busy_ = false;              // guarded by mutex_: a batch is being written
  bool stopping_ = false;          // guarded by mutex_
  std::uint64_t dropped_ = 0;      // guarded by mutex_
  // Lines the current viewer missed and has not been told of yet; nonzero
  // while it stalls. guarded by mutex_
  std::uint64_t missed_ = 0;
  std::thread thread_;
};

// Writes "Creating Remote Console Server", creates the server on port (0: any
// free port) with no callback, admitting peers as admission says, starts it
// and connects the console writers to it. 0. Main thread, once.
int CreateRemoteConsole(int port, const PeerAdmission& admission = {});

// The remote console server, null before CreateRemoteConsole.
TeqServer* RemoteConsoleServer();
RemoteConsoleForwarder* RemoteConsole();
