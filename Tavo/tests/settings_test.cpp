/*
 * Tests ReadStationSettings, which fills StationSettings from environment variables that ScopedEnv
 * sets for each case. It reads the level-one host name, a port offset added to the zelt, remote
 * console and level-one ports, and the admission list with its per-host connection limit. It
 * returns 0 on success. Otherwise it returns nonzero with an error text that names the bad setting
 * or entry, and the ports keep their defaults.
 */
#include "Tavo/settings.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace {

using test_support::ScopedEnv;

TEST(StationSettings, TheLevelOneHostIsTheFixedOneUnlessTheSettingNamesAnother) {
  struct Case {
    const char* value;
    const char* host;
  } cases[] = {{nullptr, "l1tcc"}, {"", "l1tcc"}, {"l1tcc-test.stand", "l1tcc-test.stand"}};
  for (const Case& c : cases) {
    ScopedEnv host(tavo::kL1TccHostSetting, c.value);
    tavo::StationSettings settings;
    std::string error;
    ASSERT_EQ(tavo::ReadStationSettings(settings, error), 0);
    EXPECT_EQ(settings.l1tcc_host, c.host);
    EXPECT_EQ(settings.Level1().host, c.host);
    EXPECT_EQ(settings.Level1().port, net::kLevel1Port);
  }
}

// The offset is added to the defaults 52165, 52166 and 52160. At 13369 the remote console reaches
// 65535, the highest port, while 13370 would give 65536 and is refused. At -52159 level one
// reaches 1, while -52160 would give 0 and is refused. Trailing text, non-numbers and overflowing
// numbers are refused too, and every refusal leaves the default ports in place.
TEST(StationSettings, ThePortOffsetMovesAllThreePortsOrStopsStartUp) {
  struct Case {
    const char* value;
    int result;
    int zelt, remote_console, level1;
  } cases[] = {
      {nullptr, 0, 52165, 52166, 52160},
      {"", 0, 52165, 52166, 52160},
      {"100", 0, 52265, 52266, 52260},
      {"-50000", 0, 2165, 2166, 2160},
      {"13369", 0, 65534, 65535, 65529},  // the highest that keeps every port
      {"13370", 1, 52165, 52166, 52160},
      {"-52159", 0, 6, 7, 1},
      {"-52160", 1, 52165, 52166, 52160},
      {"12x", 1, 52165, 52166, 52160},
      {"x", 1, 52165, 52166, 52160},
      {"99999999999999999999", 1, 52165, 52166, 52160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnv offset(net::kPortOffsetSetting, c.value);
    tavo::StationSettings settings;
    std::string error;
    EXPECT_EQ(tavo::ReadStationSettings(settings, error), c.result);
    EXPECT_EQ(settings.ports.zelt, c.zelt);
    EXPECT_EQ(settings.ports.remote_console, c.remote_console);
    EXPECT_EQ(settings.ports.level1, c.level1);
    if (c.result != 0) {
      // The error names the setting, followed by the refused value in angle brackets.
      EXPECT_NE(error.find("TAVO_PORT_OFFSET <"), std::string::npos) << error;
    }
  }
}

TEST(StationSettings, WhoMayConnectOrAMalformedEntryStopsStartUp) {
  struct Case {
    const char* hosts;
    const char* per_host;
    int result;
    bool every_host;
    int per_host_value;
    const char* named;  // what the error must name
  } cases[] = {
      {nullptr, nullptr, 0, true, 16, ""},
      {"", "", 0, true, 16, ""},
      {"127.0.0.1, 10.0.0.0/8, ::1", "4", 0, false, 4, ""},
      {"10.0.0.0/33", nullptr, 1, true, 16, "\"10.0.0.0/33\""},
      {"localhost, not a host", nullptr, 1, true, 16, "\"not a host\""},
      {nullptr, "0", 1, true, 16, "TAVO_MAX_CONNECTIONS_PER_HOST: \"0\""},
      {nullptr, "8x", 1, true, 16, "TAVO_MAX_CONNECTIONS_PER_HOST: \"8x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts != nullptr ? c.hosts : "(unset)");
    ScopedEnv hosts(net::kAllowHostsSetting, c.hosts);
    ScopedEnv per_host(tavo::kMaxConnectionsPerHostSetting, c.per_host);
    tavo::StationSettings settings;
    std::string error;
    EXPECT_EQ(tavo::ReadStationSettings(settings, error), c.result);
    if (c.result != 0) {
      EXPECT_NE(error.find(c.named), std::string::npos) << error;
      // After a refusal the admission fields are not checked.
      continue;
    }
    EXPECT_EQ(settings.admission.hosts == nullptr, c.every_host);
    EXPECT_EQ(settings.admission.per_host, c.per_host_value);
  }
}

}  // namespace
