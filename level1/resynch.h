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

namespace level1 {

inline constexpr char kPreReSynchFile[] = "%CONFIG%\\Auxi_Pre_ReSynch_L2TS.vio";
inline constexpr char kPostReSynchFile[] = "%CONFIG%\\Auxi_Post_ReSynch_L2TS.vio";
// The level-1 trigger control computer of the test stand, unless the setting
// TAVO_L1TCC_HOST names another.
inline constexpr char kDefaultL1TccHost[] = "l1tcc";
inline constexpr char kL1TccHostSetting[] = "TAVO_L1TCC_HOST";
inline constexpr std::uint16_t kL1TccPort = 52160;
// Who asks (16 characters, ending in a blank) and what.
inline constexpr char kOriginPrefix[] = "[FromTestStand] ";
inline constexpr char kReSynchRequest[] = " Jorn_ReSynch_L2TS";
// The answer wait: up to 50 polls 100 ms apart.
inline constexpr int kReplyPolls = 50;
inline constexpr int kReplyPollMs = 100;

// Host of the level-1 computer: TAVO_L1TCC_HOST when set and not empty,
// else kDefaultL1TccHost.
std::string L1TccHost();

}  // namespace level1

// Runs the whole procedure on the calling (main) thread; takes a few seconds
// and blocks it. repaint (may be empty) is called once before the answer wait
// so that the caller's window shows its state. The level-1 client is created
// on the first run for port 52160 on L1TccHost() and reused afterwards.
void AskLevel1ReSynch(const std::function<void()>& repaint);
// The same, creating the level-1 client (on the first run only) for another
// port and host (tests: a stand-in on an ephemeral port).
void AskLevel1ReSynch(const std::function<void()>& repaint, std::uint16_t port, const std::string& host);
