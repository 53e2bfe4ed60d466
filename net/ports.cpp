/*
 * Computes the station's three TCP ports as fixed base numbers plus one offset taken from the
 * environment. ParsePortOffset accepts only an offset that keeps every port within 1..65535, and
 * ReadStationPorts falls back to the fixed ports when the offset is refused.
 */
#include "net/ports.h"

#include <cerrno>
#include <cstdlib>

namespace net {

namespace {
constexpr long kLowestPort = 1;
constexpr long kHighestPort = 65535;
}  // namespace

Ports PortsWithOffset(int offset) {
  Ports ports;
  ports.zelt = static_cast<std::uint16_t>(kZeltPort + offset);
  ports.remote_console = static_cast<std::uint16_t>(kRemoteConsolePort + offset);
  ports.level1 = static_cast<std::uint16_t>(kLevel1Port + offset);
  return ports;
}

int ParsePortOffset(const char* text, int& offset, std::string& error) {
  if (text == nullptr || *text == '\0') {
    offset = 0;
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // errno catches a value too large for long; the end checks refuse text with no digits or with
  // anything after them, such as "12x".
  if (errno != 0 || end == text || *end != '\0') {
    error = std::string(kPortOffsetSetting) + " <" + text + "> is not a whole number";
    return 1;
  }
  // The lowest and the highest of the three ports bound the offset.
  if (value < kLowestPort - kLevel1Port || value > kHighestPort - kRemoteConsolePort) {
    error = std::string(kPortOffsetSetting) + " <" + text + "> moves a port outside 1 to 65535";
    return 1;
  }
  offset = static_cast<int>(value);
  return 0;
}

int ReadStationPorts(Ports& ports, std::string& error) {
  int offset = 0;
  if (ParsePortOffset(std::getenv(kPortOffsetSetting), offset, error) != 0) {
    ports = Ports{};
    return 1;
  }
  ports = PortsWithOffset(offset);
  return 0;
}

}  // namespace net
