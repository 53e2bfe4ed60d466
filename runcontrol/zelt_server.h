// The ZELT command server: run-control commands on the station's run-control
// port (net/ports.h).
//
// Each command is a string message "<id> <command>"; the answer is
// "<id> " + "Ok   " or "Bad  " + the handler's reply text. Commands are
// handled one at a time on the server's processor thread.
#pragma once

#include <cstdint>

#include "net/teq_server.h"

class ZeltCommandHandler;

namespace zelt {
inline constexpr int kReplyCapacity = 200;  // handler's reply text
inline constexpr int kStatusWidth = 5;       // "Ok   " / "Bad  "
inline constexpr char kNoIdReply[] = "000000 Bad <No Command ID found in ZELT Message>";
}  // namespace zelt

// Writes "Creating ZELT Connection Server", creates the command handler and
// the server on port (0 = any free port), admitting peers as admission says,
// and starts it. 0. Main thread, once.
int CreateZeltServer(int port, const PeerAdmission& admission = {});

// The text callback of the ZELT server: counts and shows the command, splits
// off the id, lets the handler answer, and builds the reply in reply (257
// characters). Sets *send to 1. Always 0. Processor thread only.
int OnZeltCommand(const char* text, char* reply, int* send);

// The process-wide handler and server; null before CreateZeltServer.
ZeltCommandHandler* ZeltHandler();
TeqServer* ZeltServer();
// Commands received so far.
std::uint32_t ZeltCommandCount();
