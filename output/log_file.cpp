#include "output/log_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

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
struct LogState {
  std::FILE* file = nullptr;
  std::string name;       // system name, with its version
  std::string host_path;  // where it is on this host
  FloodState flood = FloodState::Normal;
  unsigned counter = 0;
  std::uint64_t previous_ms = 0;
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
  std::FILE* file = std::fopen(host_path.c_str(), all_versions_used ? "a+" : "w+");
  if (file == nullptr) {
    ShowError("%% LogFile Error: Could not open <" + host_path + ">");
    return 1;
  }
  log.file = file;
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
  if (log.file == nullptr) return 0;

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
  if ((log.flood == FloodState::Normal && gap <= lf::kFloodGapMs) ||
      (log.flood == FloodState::Interrupted && gap <= lf::kFloodResumeGapMs)) {
    ++log.counter;
    if (log.counter == lf::kFloodCount) {
      // The notice is written while the state is still Normal, so it is logged.
      ShowError("%%\n%%\n%% LogFile Service Interrupted after " + Decimal(log.counter) +
                " Messages within " + Decimal(lf::kFloodGapMs) + " / " +
                Decimal(lf::kFloodResumeGapMs) + " second\n%%\n%%");
      log.flood = FloodState::Interrupted;
    }
  } else {
    if (log.flood == FloodState::Interrupted) {
      log.flood = FloodState::Normal;
      ShowError("%% LogFile Service Resumed after a flood of " + Decimal(log.counter) +
                " Messages ");
    }
    log.counter = 0;
  }
  if (log.flood == FloodState::Interrupted) return 0;
  if (log.file == nullptr) return 0;  // given up by a nested write

  char record[lf::kRecordSize];
  std::memset(record, ' ', lf::kRecordWidth);
  std::memcpy(record, text.data(), text.size());
  std::memcpy(record + lf::kMarkerPos, lf::kMarker, 2);
  const std::string stamp = TimeStamp();
  std::memcpy(record + lf::kStampPos, stamp.data(), std::min<std::size_t>(stamp.size(), lf::kStampWidth));
  record[lf::kRecordWidth] = lf::kLineEnd;

  const std::size_t written = std::fwrite(record, 1, lf::kRecordSize, log.file);
  if (written != static_cast<std::size_t>(lf::kRecordSize)) {
    // A short write: give the log up for the rest of the run.
    std::fclose(log.file);
    log.file = nullptr;
    ShowError("%% LogFile Error: " + Decimal(static_cast<unsigned>(written)) +
              " Characters Written Instead of " + Decimal(lf::kRecordSize));
    return 1;
  }
  return 0;
}

int FlushLogFile() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  LogState& log = Log();
  if (log.file == nullptr) return 0;
  if (std::fflush(log.file) != 0) {
    ShowError("%% LogFile Error: Could not Flush to Log File");
    return 1;
  }
  return 0;
}

int CloseLogFile() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  LogState& log = Log();
  if (log.file == nullptr) return 0;
  FlushLogFile();
  const int closed = std::fclose(log.file);
  log.file = nullptr;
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
  return log.file != nullptr ? log.host_path : std::string();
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
}

}  // namespace output
