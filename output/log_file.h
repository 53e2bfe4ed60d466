// The run's log file: one 133-character record per console line.
//
// Record: the line padded with blanks to 106 characters, "%%", the
// 24-character TimeStamp, the line end. Lines longer than 106 characters
// continue in a record that starts with "_$". A flood control stops writing
// while lines come faster than 100 ms apart for 5000 lines, and says so.
//
// Thread safe: the file, the flood state, its counter and the previous time
// are guarded by one recursive lock (the flood notices re-enter through
// ShowError).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "log_format.h"

// Opens the log "\ORVEX\Q7_LOG\Tavo_<date>_V1_0_F.LOG;<version>".
// 0 when open, 1 when opening failed (error line written).
int OpenLogFile();
// Writes one console line (without its newline). 0 on success or when no
// log is open, 1 when a record could not be written.
int WriteLogLine(const char* line);
// 0 on success or when no file is open, 1 on failure (error line written).
int FlushLogFile();
// Flushes and closes. 0 on success or when no file is open, 1 on failure.
int CloseLogFile();

namespace output {

// Host path of the open log file, empty when none is open.
std::string LogFilePath();

// Millisecond clock of the flood control. The default is a monotonic clock;
// tests install their own. nullptr restores the default.
using MilliClock = std::function<std::uint64_t()>;
void SetLogClock(MilliClock clock);
// Back to the start-of-process flood state (Normal, counter 0, previous 0).
void ResetLogFloodState();

}  // namespace output
