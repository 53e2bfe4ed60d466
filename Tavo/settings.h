// The station's settings, read once at start-up from the environment and
// handed to the parts that need them (the servers' ports, the self client's
// port, the level-1 computer's address). Nothing below reads them itself.
#pragma once

#include <string>

#include "level1/resynch.h"
#include "net/ports.h"
#include "net/teq_server.h"

namespace tavo {

inline constexpr char kL1TccHostSetting[] = "TAVO_L1TCC_HOST";
inline constexpr char kMaxConnectionsPerHostSetting[] = "TAVO_MAX_CONNECTIONS_PER_HOST";

struct StationSettings {
  net::Ports ports;                                   // TAVO_PORT_OFFSET
  std::string l1tcc_host = level1::kDefaultL1TccHost;  // TAVO_L1TCC_HOST
  // Who may connect to the two servers: TAVO_ALLOW_HOSTS and
  // TAVO_MAX_CONNECTIONS_PER_HOST (default 16).
  PeerAdmission admission;

  // Where the level-1 trigger control computer listens.
  level1::Address Level1() const { return {l1tcc_host, ports.level1}; }
};

// Reads the settings from the process's environment. 0; 1 when one of them
// is malformed (error names it; settings keep what could be read). Main
// thread, before other threads start.
int ReadStationSettings(StationSettings& settings, std::string& error);

}  // namespace tavo
