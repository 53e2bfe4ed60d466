// The "HOST[:PORT]" argument of the TEQ tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/ports.h"

namespace tools {

struct HostPort {
  std::string host;
  int port = 0;
};

// Splits "HOST[:PORT]"; the port is default_port when none is given. false for
// an empty host or a port that is not a number in 1..65535.
inline bool ParseHostPort(const std::string& text, int default_port, HostPort& out) {
  const std::size_t colon = text.rfind(':');
  out.host = text.substr(0, colon);
  out.port = default_port;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 5)
      return false;
    out.port = std::atoi(digits.c_str());
  }
  return !out.host.empty() && out.port > 0 && out.port <= 65535;
}

// The station's ports, moved by TAVO_PORT_OFFSET as the station moves them,
// which give the tools their default ports. false when the setting is
// malformed (why, behind program's name, on standard error).
inline bool StationPorts(const char* program, net::Ports& ports) {
  std::string error;
  if (net::ReadStationPorts(ports, error) == 0) return true;
  std::fprintf(stderr, "%s: %s\n", program, error.c_str());
  return false;
}

}  // namespace tools
