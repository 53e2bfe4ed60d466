// Ports of their own for the stations that tests start: an offset for
// TAVO_PORT_OFFSET that moves the station's three ports to where nothing
// listens and where the system lends no port to outgoing connections, so
// that no other process on the host can land on a test's station.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "net/ports.h"

namespace test_support {

// True when a listening socket could bind port now (as the station binds it,
// with SO_REUSEADDR).
inline bool PortBindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The lowest port the system lends to outgoing connections.
inline int LowestEphemeralPort() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

// A TAVO_PORT_OFFSET whose three ports are all bindable now and lie below
// the lent range, chosen at random (tests run at the same time pick apart).
// 0 when none was found.
inline int FreeStationPortOffset() {
  const int lowest = net::kLevel1Port;  // the three ports span lowest .. lowest + 6
  const int span = net::kRemoteConsolePort - net::kLevel1Port + 1;
  const int floor = 10000;
  const int ceiling = LowestEphemeralPort() - span;
  if (ceiling <= floor) return 0;
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> first_port(floor, ceiling);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int offset = first_port(random) - lowest;
    if (PortBindable(net::kZeltPort + offset) && PortBindable(net::kRemoteConsolePort + offset) &&
        PortBindable(net::kLevel1Port + offset))
      return offset;
  }
  return 0;
}

}  // namespace test_support
