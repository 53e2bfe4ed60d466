// Level-1 resynch help: the "Ask L1TCC Help ReSynch" procedure.
//
// Prepares the L2 crates with a fixed VME IO command file, asks the level-1
// trigger control computer over TEQ to pause and help re-synchronise, shows
// its answer (Ok in magenta, anything else in red) and always ends with a
// second fixed VME IO command file and a flush of the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sleeper.h"

class FileRunControl;
class TeqClient;

namespace level1 {

inline constexpr char kPreReSynchFile[] = "%CONFIG%\\Auxi_Pre_ReSynch_L2TS.vio";
inline constexpr char kPostReSynchFile[] = "%CONFIG%\\Auxi_Post_ReSynch_L2TS.vio";
// The level-1 trigger control computer of the test stand, unless the
// station's settings name another.
inline constexpr char kDefaultL1TccHost[] = "l1tcc";
// Who asks (16 characters, ending in a blank) and what.
inline constexpr char kOriginPrefix[] = "[FromTestStand] ";
inline constexpr char kReSynchRequest[] = " Jorn_ReSynch_L2TS";
// The answer wait: up to 50 polls 100 ms apart.
inline constexpr int kReplyPolls = 50;
inline constexpr int kReplyPollMs = 100;

// Where the level-1 trigger control computer listens.
struct Address {
  std::string host = kDefaultL1TccHost;
  std::uint16_t port = 0;
};

}  // namespace level1

// Runs the whole procedure on the calling (main) thread with the station's
// level-1 client for computer (made on the first run); takes a few seconds
// and blocks the thread. repaint (may be empty) is called once before the
// answer wait so that the caller's window shows its state. control (may be
// null) is the station's control of its file runs: it follows and may stop
// the two files, and its sleeper paces the answer wait, so that a station
// that is leaving does not wait for the procedure.
void AskLevel1ReSynch(const level1::Address& computer, const std::function<void()>& repaint,
                      FileRunControl* control = nullptr);
// The same procedure on client, pausing through sleeper. When the send fails
// because the client's host name does not resolve, one more line says so.
void AskLevel1ReSynch(TeqClient& client, const std::function<void()>& repaint,
                      platform::Sleeper& sleeper, FileRunControl* control = nullptr);
