// Logs written for tests by the station's own writers (output/): a drive
// root of its own in the temporary directory, made this process's drive
// root while it lives, with the log directory in it and the console
// captured. Tests that read logs (the reader, tavo-log, "log tail") read
// what the station writes. Link tavo_output to use it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "output/log_file.h"
#include "output/log_format.h"
#include "output/show.h"
#include "platform/drive.h"
#include "testing/files.h"
#include "testing/temp_drive.h"
#include "util/time_stamp.h"

namespace test_support {

// One record laid out as the writer lays it out, with a stamp of the test's
// choosing (text of at most 106 characters).
inline std::string LogRecord(const std::string& text,
                             const std::string& stamp = "11-Dec-2001 14:03:07.045") {
  namespace lf = output::log_format;
  std::string record(lf::kRecordWidth, ' ');
  record.replace(0, text.size(), text.substr(0, lf::kTextWidth));
  record.replace(lf::kMarkerPos, 2, lf::kMarker);
  record.replace(lf::kStampPos, lf::kStampWidth, stamp.substr(0, lf::kStampWidth));
  return record + lf::kLineEnd;
}

// Appends bytes to the file at path (made when missing), as the station's
// writer appends records.
inline void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class LogDrive {
 public:
  LogDrive() : drive_("tavo-logdrive"), root_(drive_.path()) {
    std::filesystem::create_directories(LogDir());
    output::SetLogClock(nullptr);
    output::ResetLogFloodState();
  }
  ~LogDrive() {
    CloseLogFile();
    output::SetLogClock(nullptr);
    output::ResetLogFloodState();
  }
  LogDrive(const LogDrive&) = delete;
  LogDrive& operator=(const LogDrive&) = delete;

  const std::string& root() const { return root_; }
  std::string LogDir() const { return root_ + "/Orvex/Q7_LOG"; }
  // Host path of today's log of a version, as the station names it.
  std::string LogPath(int version) const {
    return LogDir() + "/Tavo_" + DateStamp() + "_V1_0_F.LOG;" + std::to_string(version);
  }
  // The console lines written while the drive lives.
  output::ScopedCapture& console() { return capture_; }

 private:
  TempDrive drive_;  // first: the drive root for as long as the rest lives
  std::string root_;
  output::ScopedCapture capture_;
};

}  // namespace test_support
