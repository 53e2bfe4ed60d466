// How a test runs the real station: "tavo --headless" of the build tree, on
// the test's drive root and on ports of its own, with no display, so that it
// opens no window and no other process on the host can reach it.
#pragma once

#include <optional>
#include <string>

#include "net/ports.h"
#include "testing/test_support.h"

namespace test_support {

// The station program of the build tree.
inline std::string StationProgram() { return BuildProgram("Tavo/tavo"); }

// The environment changes for a station of a test: drive_root as its drive
// root, its three ports moved by port_offset (see FreeStationPortOffset) and
// no display; every other setting as the test's own.
inline ChildProcess::Environment StationEnvironment(const std::string& drive_root, int port_offset) {
  return {{"TAVO_DRIVE_ROOT", drive_root},
          {net::kPortOffsetSetting, std::to_string(port_offset)},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

}  // namespace test_support
