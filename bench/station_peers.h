// The station's own command path, measured from outside: a real headless
// station on ports of its own, run-control peers that each send the next
// command once the previous one is answered, and a remote-console viewer
// that reads, or that announced itself and never reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "bench/teq_setup.h"
#include "net/ports.h"
#include "testing/test_support.h"

namespace bench {

// The command every peer sends, after its id.
inline constexpr char kStationCommand[] = "TrgMgr_Ignore_Brisk";

// "tavo --headless" on a fresh temporary drive root and a free port offset.
// Its standard output is read (and dropped) by a thread of its own so that
// its console never waits for us. Killed, and its drive root removed, on
// destruction. Main thread.
class Station {
 public:
  // Starts the program and waits (bounded) until its run-control server
  // listens. Null, with *error set, when it did not come up.
  static std::unique_ptr<Station> Start(const std::string& program, std::string* error);
  ~Station();

  const net::Ports& ports() const { return ports_; }

 private:
  Station() = default;
  void Drain();

  std::string root_;
  net::Ports ports_;
  std::unique_ptr<test_support::ChildProcess> process_;
  std::atomic<bool> stop_draining_{false};
  std::thread drainer_;
};

enum class ConsoleViewer { kNone, kReading, kStalled };
// "none", "reading", "stalled".
const char* ViewerName(ConsoleViewer viewer);

// A remote-console viewer as tavo-console makes it (an auto-reconnecting
// connector that announces itself with one string message). A reading one
// counts the lines it receives on its receiver thread; a stalled one has no
// receiver thread and the smallest receive buffer, so the station's writes
// to it soon stop.
class ConsoleViewerPeer {
 public:
  ConsoleViewerPeer(int port, bool reading);
  ~ConsoleViewerPeer();
  // Connects and announces itself; false when either failed.
  bool Announce();
  // Console lines received so far (0 for a stalled viewer).
  std::uint64_t lines() const { return lines_.load(); }
  // This end's port of the connection; 0 before it connected.
  int local_port() const;

 private:
  void Receive(teq::IPC_Message message);

  std::atomic<std::uint64_t> lines_{0};
  std::unique_ptr<teq::SOCK_Auto_Connector> connector_;
};

// A viewer's connection to the station's remote-console port as the kernel
// holds it (/proc/net/tcp): bytes the viewer has not read, and the station's
// end, with the bytes it has written that the viewer has not taken.
struct ConsoleLink {
  bool station_end_open = false;  // the station's end is still established
  std::uint64_t unread_by_viewer = 0;
  std::uint64_t unsent_by_station = 0;

  // The station holds the viewer and its writes to it wait: a stall.
  bool stalled() const { return station_end_open && unsent_by_station > 0; }
};
ConsoleLink ReadConsoleLink(int console_port, int viewer_port);

// Run-control peers of one station, connected once and reused by every
// round. Main thread.
class CommandPeers {
 public:
  explicit CommandPeers(int zelt_port);
  // Connects count peers; false with *error set when one could not.
  bool Connect(int count, std::string* error);

  // The first `peers` peers send `per_peer` commands each at once, every
  // peer the next command when the previous reply came. Each command's
  // round trip (from before its send to its reply's arrival) is added to
  // *samples; *elapsed is from the common start to the last reply. false,
  // with *error set, when a command failed or its reply was not "Ok".
  bool Run(int peers, int per_peer, Samples* samples, Clock::duration* elapsed, std::string* error);

 private:
  struct Peer {
    std::unique_ptr<TeqRequester> client;
    std::uint64_t next_id = 0;
  };
  // One peer's share of a round, on a thread of its own.
  bool RunPeer(Peer& peer, int per_peer, Samples* samples, Clock::time_point* finished, std::string* error);

  const int zelt_port_;
  std::vector<Peer> peers_;
};

// A fresh stalled viewer of the station: it announces itself, then peers
// send untimed commands (their console lines fill the link) until the
// station's writes to it wait. Null, with *error set, when it did not come
// to that. The station drops a viewer whose write stayed blocked for its send
// time-out, so a stall is measured in the seconds after this.
std::unique_ptr<ConsoleViewerPeer> StallFreshViewer(int console_port, CommandPeers& peers, int peer_count,
                                                    std::string* error);

}  // namespace bench
