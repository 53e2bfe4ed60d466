// Reading the station's log files back: records cut out of the bytes as they
// come, a continued record ("_$") joined to the line it continues, the log
// files of a directory in their order, filters by time, tag and text, the
// last lines of a log, and following a log while the station writes it and
// on into its next version or day. Used by the tavo-log tool and the
// operator shell's "log tail".
//
// Nothing here is thread safe: each object belongs to one thread. Writes no
// message; failures come back as a result and a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/log_format.h"

namespace output {

// One console line as the log keeps it.
struct LogLine {
  std::string stamp;  // time stamp of its (first) record; empty for a line that is no record
  std::string text;   // the console line, tag included; a continued line whole
};

// "stamp  line" (two blanks between), or the line alone when with_stamp is
// false or the line has no stamp.
std::string FormatLogLine(const LogLine& line, bool with_stamp);

// Cuts the bytes of a log into records and the records into lines.
//
// A record is the bytes up to a line end ("\r\n" reads as "\n"). One of 132
// characters with "%%" and a time stamp in their places is a log record: its
// text is the first 106 characters, trailing blanks removed. A "_$" record
// right after a one-record line is that line's continuation and is joined to
// its full 106 characters. Anything else that ends in a line end is a line
// without stamp, cut at kMaxForeignLine characters; a record is not read
// until its line end has come.
class LogLineReader {
 public:
  // Longest line kept of bytes that are no log record.
  static constexpr std::size_t kMaxForeignLine = 4096;

  // Adds bytes as read from the file; a record may be cut anywhere.
  void Add(std::string_view bytes);
  // Appends the finished lines to out, in order. A line is finished when the
  // record after it has come, or when its text ends before the last
  // position of the record, so that it cannot be continued. end: the last
  // line is finished too (the file is done, or its writer has paused). The
  // bytes of a record without its line end stay.
  void Take(std::vector<LogLine>& out, bool end);
  // True while a whole line is held because a "_$" record may still follow.
  bool holding() const { return open_.has_value(); }
  // Bytes of a record whose line end has not come.
  std::size_t partial_bytes() const { return partial_.size(); }
  // Back to the state of a new reader.
  void Reset();

 private:
  struct OpenLine {
    LogLine line;
    std::string full_text;  // all 106 characters of the record, blanks kept
  };
  void AddRecord(std::string_view record);
  void Finish(LogLine line);

  std::string partial_;            // bytes after the last line end
  std::optional<OpenLine> open_;   // the last line while a "_$" may join it
  std::vector<LogLine> finished_;  // not yet taken
};

// Reads a whole log file and hands each line to on_line in order; a last
// record without its line end is not a line yet and is left out. 0, or 1
// when the file cannot be read (error says why).
int ReadLogFile(const std::string& host_path, const std::function<void(const LogLine&)>& on_line,
                std::string& error);

// The last count lines of a log file (all when it has fewer), continued
// records joined, a last record without its line end left out. Reads only
// the end of the file. 0, or 1 when it cannot be read (error says why).
int TailLogFile(const std::string& host_path, std::size_t count, std::vector<LogLine>& lines,
                std::string& error);

// ---------------------------------------------------------------------------
// The log files of a directory.

// Date and version of a station log file name.
struct LogFileName {
  int date = 0;     // YYYYMMDD
  int version = 0;  // the number after ';'
  // The moment of the midnight that begins its date (see util/time_stamp.h).
  std::int64_t DayMs() const;
  bool operator<(const LogFileName& other) const {
    return date != other.date ? date < other.date : version < other.version;
  }
};

// Date and version of a file name of the form the station gives its logs
// ("Tavo_20011211_V1_0_F.LOG;2", in any letter case, a real date, a version
// of 1 to 6 digits). nullopt for any other name, paths included.
std::optional<LogFileName> ParseLogFileName(std::string_view file_name);
// Host path of the log directory "\ORVEX\Q7_LOG" under the drive root.
std::string LogDirectory();
// Host paths of the log files in dir, oldest first (by date, then version);
// empty when there are none or dir cannot be read.
std::vector<std::string> ListLogFiles(const std::string& dir);

// ---------------------------------------------------------------------------
// Filters.

// A --since or --until time as typed, with the span its precision names:
// "14:05" is 14:05:00.000 to 14:05:59.999, "2001-12-11" the whole day.
struct LogTimeBound {
  bool time_of_day = false;  // a time on the day of the log it is applied to
  std::int64_t first = 0;    // a moment, or milliseconds into that day
  std::int64_t last = 0;     // the last millisecond of the span
};

// Reads a time in one of these forms (hours may have one digit, the
// fraction one to three):
//   dd-Mmm-yyyy hh:mm:ss.mmm   the log's own stamp, and its shorter forms
//   dd-Mmm-yyyy hh:mm:ss | dd-Mmm-yyyy hh:mm | dd-Mmm-yyyy
//   yyyy-mm-dd hh:mm:ss.mmm | yyyy-mm-dd hh:mm:ss | yyyy-mm-dd hh:mm | yyyy-mm-dd
//                              ("T" may stand for the blank)
//   hh:mm:ss.mmm | hh:mm:ss | hh:mm   on the day of the log
// false when text is none of them or names no real date or time.
bool ParseLogTimeBound(std::string_view text, LogTimeBound& bound);

// What a reader asks of the lines; an empty part asks nothing.
struct LogQuery {
  std::optional<LogTimeBound> since;  // stamped at or after its first millisecond
  std::optional<LogTimeBound> until;  // stamped at or before its last millisecond
  std::vector<std::string> tags;      // one of these tags
  std::string text;                   // holds this text (plain, letter case counts)
};

// Applies a query to the lines of logs, in their order. A "-$" line (or a
// "_$" record that had no line to join) belongs to the line it continues
// and passes a tag query under that line's tag. A line without stamp never
// passes a time query.
class LogFilter {
 public:
  explicit LogFilter(LogQuery query) : query_(std::move(query)) {}
  // A new file begins; its day (DayMs of its name) is the day of time-of-day
  // bounds, and without one the day of its first stamped line is.
  void StartFile(std::optional<std::int64_t> day_ms);
  bool Matches(const LogLine& line);

 private:
  bool InTime(const LogLine& line);

  const LogQuery query_;
  std::optional<std::int64_t> day_ms_;
  std::string group_tag_;  // tag of the last line that is no continuation
};

// ---------------------------------------------------------------------------
// Following.

// What a LogFollower reports.
class LogFollowSink {
 public:
  virtual ~LogFollowSink() = default;
  // Reading of a file begins (the first one too); day_ms as LogFilter::StartFile takes it.
  virtual void File(const std::string& host_path, std::optional<std::int64_t> day_ms) = 0;
  virtual void Line(const LogLine& line) = 0;
  // A file left for a newer one ended in bytes of a record without its line end.
  virtual void Unfinished(const std::string& host_path, std::size_t bytes) {}
  // A file became shorter than what was read of it: it is read again from its start.
  virtual void Restarted(const std::string& host_path) {}
};

// Follows a log file as the station appends records to it. When a log file
// of the station's name with a later date or version appears in the same
// directory, the current one is finished (read to its end, its last line
// given out) and the next newer one is followed from its start.
class LogFollower {
 public:
  // How long a line that a "_$" record may still continue is held while
  // the file does not grow.
  static constexpr std::uint64_t kHoldMs = 1000;

  explicit LogFollower(std::string host_path);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Reads what was appended since the last call (the first call reads the
  // file from its start) and reports lines and file changes to sink. now_ms
  // is a monotonic millisecond clock, for the hold of a line. 0, or 1 when a
  // file could not be opened or read (error says which; the next call tries
  // again).
  int Poll(std::uint64_t now_ms, LogFollowSink& sink, std::string& error);
  // Host path of the file being followed.
  const std::string& path() const { return path_; }

 private:
  bool Open(std::uint64_t now_ms, LogFollowSink& sink, std::string& error);
  bool ReadAppended(LogFollowSink& sink, std::uint64_t now_ms, std::string& error);
  void Hand(LogFollowSink& sink, bool end);
  std::optional<std::string> NextNewer() const;

  std::string path_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t grew_ms_ = 0;  // now_ms when the file last grew
  LogLineReader reader_;
};

}  // namespace output
