// The station's state at a glance, for the shell's "status" and the main
// dialog's title: the two servers, their peers, the level-1 computer, the
// log and the crates. Read only: asks each part, changes nothing.
#pragma once

#include <string>
#include <vector>

#include "Tavo/settings.h"

namespace tavo {

// Longest wait for the level-1 host name to resolve.
inline constexpr int kResolveWaitMs = 2000;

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
  std::string level1_resolves;   // the first address, "" when it does not resolve
  std::string level1_error;      // why not
  std::string log_path;          // "" when no log is open
  long long log_bytes = -1;
  std::vector<int> crates;       // units of the crates found (state Ok)
  int crates_failed = 0;         // adaptors probed whose crate failed
};

// Gathers the status now. resolve: look the level-1 host up (waits up to
// kResolveWaitMs). Main thread.
StationStatus ReadStationStatus(const StationSettings& settings, bool resolve = true);

// The status as the shell shows it, one line per part.
std::vector<std::string> StatusLines(const StationStatus& status);
// The status in one short line (window title, status line).
std::string StatusSummary(const StationStatus& status);

}  // namespace tavo
