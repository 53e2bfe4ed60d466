#include "Tavo/settings.h"

#include <cstdlib>

namespace tavo {

int ReadStationSettings(StationSettings& settings, std::string& error) {
  const char* host = std::getenv(kL1TccHostSetting);
  settings.l1tcc_host = host != nullptr && *host != '\0' ? host : level1::kDefaultL1TccHost;
  return net::ReadStationPorts(settings.ports, error);
}

}  // namespace tavo
