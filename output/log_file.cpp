#include "output/log_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "util/file_version.h"
#include "util/number.h"
#include "util/time_stamp.h"
#include "output/output_lock.h"
#include "output/show.h"
#include "platform/drive.h"

namespace {

namespace lf = output::log_format;
using output::detail::OutputMutex;

enum class FloodState { Normal, Interrupted };

// Everything here is guarded by OutputMutex(): the writers of every thread
// come through ShowText, which holds it.
//
// Records are written straight to the file, one write each, never kept in a
// buffer of ours: whatever way the process ends (even killed), every record
// made before is in the file, and the file never ends inside a record.
struct LogState {
  int fd = -1;            // -1: no log open
  std::string name;       // system name, with its version
  std::string host_path;  // where it is on this host
  FloodState flood = FloodState::Normal;
  unsigned counter = 0;
  std::uint64_t previous_ms = 0;
  std::uint64_t interrupted_ms = 0;  // when the log was interrupted
  std::uint64_t noted_ms = 0;        // last record of the skipped lines
  unsigned skipped = 0;              // lines not logged since the interruption
  output::MilliClock clock;
};

LogState& Log() {
  static auto* state = new LogState;  // never destroyed: writers may outlive exit
  return *state;
}

std::uint64_t NowMs() {
  LogState& log = Log();
  if (log.clock) return log.clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Decimal(unsigned value) { return FormatNumber(value); }

// Writes one record of text (at most a record's width) with the time stamp.
// Gives the log up on a short write, taking back what part of the record
// was written. 0 on success, 1 on failure.
int WriteRecord(LogState& log, const std::string& text) {
  char record[lf::kRecordSize];
  std::memset(record, ' ', lf::kRecordWidth);
  std::memcpy(record, text.data(), std::min<std::size_t>(text.size(), lf::kTextWidth));
  std::memcpy(record + lf::kMarkerPos, lf::kMarker, 2);
  const std::string stamp = TimeStamp();
  std::memcpy(record + lf::kStampPos, stamp.data(), std::min<std::size_t>(stamp.size(), lf::kStampWidth));
  record[lf::kRecordWidth] = lf::kLineEnd;

  ssize_t written;
  do {
    written = ::write(log.fd, record, lf::kRecordSize);
  } while (written < 0 && errno == EINTR);
  if (written == lf::kRecordSize) return 0;

  // A short write (a full disk): the file keeps whole records only, and the
  // log is given up for the rest of the run.
  if (written > 0) {
    const off_t end = ::lseek(log.fd, 0, SEEK_CUR);
    if (end >= written && ::ftruncate(log.fd, end - written) != 0) {
      // Nothing more can be done: the file stays as the system left it.
    }
  }
  ::close(log.fd);
  log.fd = -1;
  ShowError("%% LogFile Error: " + Decimal(written > 0 ? static_cast<unsigned>(written) : 0u) +
            " Characters Written Instead of " + Decimal(lf::kRecordSize));
  return 1;
}

}  // namespace

int OpenLogFile() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  CloseLogFile();
  LogState& log = Log();

  std::string name = std::string(lf::kDirectory) + lf::kPrefix + DateStamp() + lf::kDateEnd +
                     lf::kProgramVersion + lf::kExtension;
  NextFreeVersion(name);
  const std::string host_path = platform::HostPath(name);

  // When all 99 versions of the day exist, version 99 is the name again:
  // append to it rather than empty an earlier run's log.
  const bool all_versions_used = platform::FileExists(name);
  const int fd = ::open(host_path.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | (all_versions_used ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) {
    ShowError("%% LogFile Error: Could not open <" + host_path + ">");
    return 1;
  }
  log.fd = fd;
  log.name = name;
  log.host_path = host_path;
  if (all_versions_used) {
    ShowWarning("%% LogFile Warning: all 99 versions of today's log exist; appending to <" +
                host_path + ">");
  }
  ShowText("%% Log File opened <" + host_path + ">");
  return 0;
}

int WriteLogLine(const char* line) {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  LogState& log = Log();
  if (log.fd < 0) return 0;

  const std::string text = line != nullptr ? std::string(line, strnlen(line, output::kLineTextMax)) : "";

  // A line longer than a record continues in a "_$" record; each part passes
  // the flood control on its own.
  if (text.size() > static_cast<std::size_t>(lf::kTextWidth)) {
    int result = WriteLogLine(text.substr(0, lf::kTextWidth).c_str());
    const std::string rest = lf::kContinuationTag + text.substr(lf::kTextWidth);
    if (WriteLogLine(rest.c_str()) != 0) result = 1;
    return result;
  }

  // Flood control.
  const std::uint64_t now = NowMs();
  const std::uint64_t gap = now - log.previous_ms;
  log.previous_ms = now;
  // An interruption ends at the latest kFloodLongestMs after it began.
  const bool too_long = log.flood == FloodState::Interrupted && now - log.interrupted_ms >= lf::kFloodLongestMs;
  if (!too_long && ((log.flood == FloodState::Normal && gap <= lf::kFloodGapMs) ||
                    (log.flood == FloodState::Interrupted && gap <= lf::kFloodResumeGapMs))) {
    ++log.counter;
    if (log.counter == lf::kFloodCount) {
      // The notice is written while the state is still Normal, so it is logged.
      ShowError("%%\n%%\n%% LogFile Service Interrupted after " + Decimal(log.counter) +
                " Messages within " + Decimal(lf::kFloodGapMs) + " / " +
                Decimal(lf::kFloodResumeGapMs) + " second\n%%\n%%");
      log.flood = FloodState::Interrupted;
      log.interrupted_ms = now;
      log.noted_ms = now;
      log.skipped = 0;
    }
  } else {
    if (log.flood == FloodState::Interrupted) {
      log.flood = FloodState::Normal;
      ShowError("%% LogFile Service Resumed after a flood of " + Decimal(log.counter) +
                " Messages ");
    }
    log.counter = 0;
  }
  if (log.flood == FloodState::Interrupted) {
    ++log.skipped;
    // Lines of a flood come at most kFloodResumeGapMs apart: note the skipped
    // lines now when waiting for the next line could pass kFloodNoteMs.
    if (log.fd >= 0 && now - log.noted_ms + lf::kFloodResumeGapMs > lf::kFloodNoteMs) {
      log.noted_ms = now;
      return WriteRecord(log, "E$%% LogFile Service Interrupted: " + Decimal(log.skipped) +
                                  " Messages not logged so far");
    }
    return 0;
  }
  if (log.fd < 0) return 0;  // given up by a nested write
  return WriteRecord(log, text);
}

int FlushLogFile() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  LogState& log = Log();
  if (log.fd < 0) return 0;
  // The records are already in the file: this puts them on the disk.
  if (::fdatasync(log.fd) != 0) {
    ShowError("%% LogFile Error: Could not Flush to Log File");
    return 1;
  }
  return 0;
}

int CloseLogFile() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  LogState& log = Log();
  if (log.fd < 0) return 0;
  FlushLogFile();
  const int closed = ::close(log.fd);
  log.fd = -1;
  log.name.clear();
  log.host_path.clear();
  if (closed != 0) {
    ShowError("%% LogFile Error: The LogFile didn't Close Correctly ");
    return 1;
  }
  ShowText("LogFile Closed");
  return 0;
}

namespace output {

std::string LogFilePath() {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  // A log given up after a failed write keeps its name but is no longer open.
  const LogState& log = Log();
  return log.fd >= 0 ? log.host_path : std::string();
}

void SetLogClock(MilliClock clock) {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  Log().clock = std::move(clock);
}

void ResetLogFloodState() {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  LogState& log = Log();
  log.flood = FloodState::Normal;
  log.counter = 0;
  log.previous_ms = 0;
  log.interrupted_ms = 0;
  log.noted_ms = 0;
  log.skipped = 0;
}

}  // namespace output
