// Time and date stamps of console lines, log records and file names.
// Thread safe; writes no message.
#pragma once

#include <string>

// "dd-Mmm-yyyy hh:mm:ss.mmm", 24 characters, local time, English months.
std::string TimeStamp();
// "YYYYMMDD", local date.
std::string DateStamp();
