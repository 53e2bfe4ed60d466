// The station's TCP ports: run control and the remote console, where the
// station listens, and the level-1 trigger control computer, which it asks
// for resynch help. The only place these numbers are written.
//
// The setting TAVO_PORT_OFFSET moves all three by the same amount: for the
// tests, which run each station on ports of their own, and for a second
// station on one host. Unset in normal use.
#pragma once

#include <cstdint>
#include <string>

namespace net {

inline constexpr std::uint16_t kLevel1Port = 52160;
inline constexpr std::uint16_t kZeltPort = 52165;
inline constexpr std::uint16_t kRemoteConsolePort = 52166;
inline constexpr char kPortOffsetSetting[] = "TAVO_PORT_OFFSET";

struct Ports {
  std::uint16_t zelt = kZeltPort;
  std::uint16_t remote_console = kRemoteConsolePort;
  std::uint16_t level1 = kLevel1Port;
};

// The three ports moved by offset, which must keep each within 1..65535.
Ports PortsWithOffset(int offset);

// Reads an offset as TAVO_PORT_OFFSET holds it: a whole number, optionally
// signed, that keeps every port within 1..65535. 0 with offset set (an empty
// or missing text is 0); 1 when it is not such a number (offset unchanged,
// error says why). Thread safe.
int ParsePortOffset(const char* text, int& offset, std::string& error);

// The ports as the process's TAVO_PORT_OFFSET moves them. 0 with ports set;
// 1 when the setting is malformed (ports stay the fixed ones, error says why).
// Reads the environment: call at start-up, before other threads change it.
int ReadStationPorts(Ports& ports, std::string& error);

}  // namespace net
