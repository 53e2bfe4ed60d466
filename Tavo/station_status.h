// The station's state at a glance, for the shell's "status" and the main
// dialog's title: the two servers, their peers, the level-1 computer, the
// log and the crates. Read only: asks each part, changes nothing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tavo/settings.h"

namespace tavo {

// Longest wait for the level-1 host name to resolve.
inline constexpr int kResolveWaitMs = 2000;

// Looks a host name up on threads of its own, so neither the shell nor the
// dialog waits longer than it chooses on a name server that does not answer.
class HostLookup {
 public:
  struct Result {
    bool known = false;   // a lookup has ended
    std::string address;  // the first address, "" when it did not resolve
    std::string error;    // why it did not
  };
  explicit HostLookup(std::string host);
  // Starts a lookup unless one is running, waits up to wait_ms for it and
  // returns the latest result known then. Any thread.
  Result Get(int wait_ms);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;  // guarded by mutex
    Result result;         // guarded by mutex
    unsigned ended = 0;    // lookups ended; guarded by mutex
  };
  const std::string host_;
  std::shared_ptr<State> state_;  // shared with a lookup still running
};

struct StationStatus {
  bool zelt_listening = false;
  int zelt_port = 0;
  std::size_t run_control_peers = 0;
  std::string run_control_peer;  // latest peer "host:port", "" when none
  bool console_listening = false;
  int console_port = 0;
  std::string viewer;            // "host:port" of the remote console viewer, "" when none
  std::string level1_host;
  int level1_port = 0;
  bool level1_known = false;     // a lookup has ended
  std::string level1_resolves;   // the first address, "" when it does not resolve
  std::string level1_error;      // why not
  std::string log_path;          // "" when no log is open
  long long log_bytes = -1;
  std::vector<int> crates;       // units of the crates found (state Ok)
  int crates_failed = 0;         // adaptors probed whose crate failed
};

// Gathers the status now; the level-1 host through level1 (waiting up to
// resolve_wait_ms for a fresh answer). Main thread.
StationStatus ReadStationStatus(const StationSettings& settings, HostLookup& level1,
                                int resolve_wait_ms = kResolveWaitMs);

// The status as the shell shows it, one line per part.
std::vector<std::string> StatusLines(const StationStatus& status);
// The status in one short line (window title, status line).
std::string StatusSummary(const StationStatus& status);

}  // namespace tavo
