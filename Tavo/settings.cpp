/*
 * Fills the station settings from the environment: the L1TCC host (the default when unset or
 * empty), the ports, the allowed hosts and the per-host connection limit; any failure returns 1
 * with error set.
 */
#include "Tavo/settings.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace tavo {

int ReadStationSettings(StationSettings& settings, std::string& error) {
  const char* host = std::getenv(kL1TccHostSetting);
  settings.l1tcc_host = host != nullptr && *host != '\0' ? host : level1::kDefaultL1TccHost;
  if (net::ReadStationPorts(settings.ports, error) != 0) return 1;

  auto hosts = std::make_shared<net::AllowedHosts>();
  if (net::ReadAllowedHosts(*hosts, error) != 0) return 1;
  // A host list that admits every host is stored as nullptr.
  settings.admission.hosts = hosts->AdmitsAll() ? nullptr : hosts;

  const char* per_host = std::getenv(kMaxConnectionsPerHostSetting);
  if (per_host != nullptr && *per_host != '\0') {
    char* end = nullptr;
    const long value = std::strtol(per_host, &end, 10);
    // Trailing characters ("12x") or a value outside 1 to 100000 are refused, so the int cast
    // below cannot overflow.
    if (*end != '\0' || value < 1 || value > 100000) {
      error = std::string(kMaxConnectionsPerHostSetting) + ": \"" + per_host +
              "\" is not a number of connections (1 to 100000)";
      return 1;
    }
    settings.admission.per_host = static_cast<int>(value);
  }
  return 0;
}

}  // namespace tavo
