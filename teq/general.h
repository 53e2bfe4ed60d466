// Names shared by the whole message library: priorities, reserved message ids, result
// codes, the program identity sent in every handshake, and the clock of its statistics.
#pragma once

#include <string>

namespace teq {

// Queueing priority; a higher value is served first by every TEQ queue.
enum PRIORITY {
  PRIORITY_DEFAULT = 0,
  PRIORITY_LOW = 1,
  PRIORITY_MEDIUM = 2,
  PRIORITY_HIGH = 3,
};

// Message ids reserved by the library.
enum Message_Id {
  OPAQUE_MESSAGE_ID = 1,
  STRING_MESSAGE_ID = 2,
  CONN_START_ID = 10,
  CONN_STOP_ID = 11,
  CONN_BROKEN_ID = 21,
  CONN_RECONNECTED_ID = 22,
  CONN_INFO_ID = 30,
};

// The ids of the notifications a connection hands to its processor (START, STOP, BROKEN,
// RECONNECTED): local only, never accepted from a peer.
inline bool is_notification_id(int id) {
  return id == CONN_START_ID || id == CONN_STOP_ID || id == CONN_BROKEN_ID ||
         id == CONN_RECONNECTED_ID;
}

// Results of every send and receive operation.
enum Result {
  RESULT_QUEUED = 2,         // accepted by a queue
  RESULT_OK = 1,             // written or read
  RESULT_TIMEOUT = 0,        // time-out (socket, queue or reconnection); nothing done
  RESULT_ERROR = -1,         // other socket error
  RESULT_BROKEN = -2,        // link broken and not re-established
  RESULT_BAD_HEADER = -3,    // received header invalid
  RESULT_STOPPED = -4,       // connection stopped
  RESULT_NO_CONNECTION = -5, // a Connection_Handle names no live connection
  RESULT_FILTERED = -6,      // the processor's filter rejected the message
};

// Sets the program name, version and executable name sent in every handshake. Meant for
// start-up, before any connection exists; safe from any thread.
void set_program_info(const std::string& name, const std::string& version,
                      const std::string& exe);

struct Program_Info {
  std::string name;
  std::string version;
  std::string exe;
};
// A copy of the texts set by set_program_info (empty when never set). Any thread.
Program_Info program_info();

// Seconds since the epoch, as kept in Connection_Info.
double time_now();

}  // namespace teq
