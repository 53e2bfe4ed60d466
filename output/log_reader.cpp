#include "output/log_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/drive.h"
#include "util/time_stamp.h"

namespace output {

namespace {

namespace lf = log_format;

constexpr std::size_t kReadChunk = 65536;
// A record copied from a Windows disk ends in "\r\n".
constexpr std::size_t kLongestRecord = lf::kRecordSize + 1;
constexpr char kConsoleContinuationTag[] = "-$";

std::string TrimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

std::string ReadError(const std::string& host_path, int error_number) {
  return "cannot read <" + host_path + ">: " + std::strerror(error_number);
}

// The file descriptor of an open file, closed when it goes.
class Fd {
 public:
  explicit Fd(const std::string& host_path) : fd_(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// pread that goes on after a signal. The count read, 0 at the end, -1 on error.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The value of text when it is 1 to max_digits decimal digits.
bool Decimal(std::string_view text, std::size_t max_digits, int& value) {
  if (text.empty() || text.size() > max_digits) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Takes word from the front of text, in any letter case.
bool TakeWord(std::string_view& text, std::string_view word) {
  if (text.size() < word.size() || ::strncasecmp(text.data(), word.data(), word.size()) != 0)
    return false;
  text.remove_prefix(word.size());
  return true;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "h:mm", "h:mm:ss" or "h:mm:ss.f" (one to three fraction digits): the
// milliseconds into the day and the span the last field names.
bool ParseTimeOfDay(std::string_view text, std::int64_t& ms, std::int64_t& span) {
  const std::vector<std::string_view> parts = SplitAt(text, ':');
  if (parts.size() != 2 && parts.size() != 3) return false;
  int hour = 0, minute = 0, second = 0, fraction = 0;
  if (!Decimal(parts[0], 2, hour) || hour > 23) return false;
  if (parts[1].size() != 2 || !Decimal(parts[1], 2, minute) || minute > 59) return false;
  span = 60000;
  std::int64_t milliseconds = 0;
  if (parts.size() == 3) {
    std::string_view seconds = parts[2];
    const std::size_t dot = seconds.find('.');
    std::string_view digits;
    if (dot != std::string_view::npos) {
      digits = seconds.substr(dot + 1);
      seconds = seconds.substr(0, dot);
      if (!Decimal(digits, 3, fraction)) return false;
    }
    if (seconds.size() != 2 || !Decimal(seconds, 2, second) || second > 59) return false;
    span = 1000;
    if (!digits.empty()) {
      span = digits.size() == 1 ? 100 : digits.size() == 2 ? 10 : 1;
      milliseconds = static_cast<std::int64_t>(fraction) * span;
    }
  }
  ms = ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + milliseconds;
  return true;
}

// "dd-Mmm-yyyy" or "yyyy-mm-dd": the moment of its midnight.
bool ParseDate(std::string_view text, std::int64_t& day_ms) {
  const std::vector<std::string_view> parts = SplitAt(text, '-');
  if (parts.size() != 3) return false;
  int year = 0, month = 0, day = 0;
  const bool named_month = !parts[1].empty() && std::isalpha(static_cast<unsigned char>(parts[1][0]));
  if (named_month) {
    month = MonthNumber(parts[1]);
    if (!Decimal(parts[0], 2, day) || month == 0 || parts[2].size() != 4 || !Decimal(parts[2], 4, year))
      return false;
  } else if (parts[0].size() != 4 || !Decimal(parts[0], 4, year) || !Decimal(parts[1], 2, month) ||
             !Decimal(parts[2], 2, day)) {
    return false;
  }
  if (!ValidDate(year, month, day)) return false;
  day_ms = WallMs(year, month, day);
  return true;
}

std::int64_t FloorToDay(std::int64_t ms) {
  const std::int64_t day = ms / kMsPerDay - (ms % kMsPerDay < 0 ? 1 : 0);
  return day * kMsPerDay;
}

std::string DirectoryOf(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string BaseName(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

std::optional<std::int64_t> DayOfLogName(const std::string& host_path) {
  if (auto name = ParseLogFileName(BaseName(host_path))) return name->DayMs();
  return std::nullopt;
}

}  // namespace

std::string FormatLogLine(const LogLine& line, bool with_stamp) {
  if (!with_stamp || line.stamp.empty()) return line.text;
  return line.stamp + "  " + line.text;
}

// ---------------------------------------------------------------------------
// LogLineReader

void LogLineReader::Add(std::string_view bytes) {
  partial_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = partial_.find(lf::kLineEnd, start);
    if (end == std::string::npos) {
      // No station record is this long: the bytes are something else, and
      // they are not kept without bound.
      if (partial_.size() - start <= kMaxForeignLine) break;
      AddRecord(std::string_view(partial_).substr(start, kMaxForeignLine));
      start += kMaxForeignLine;
      continue;
    }
    std::string_view record = std::string_view(partial_).substr(start, end - start);
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    AddRecord(record);
    start = end + 1;
  }
  partial_.erase(0, start);
}

void LogLineReader::AddRecord(std::string_view record) {
  std::int64_t ms = 0;
  const bool log_record = record.size() == static_cast<std::size_t>(lf::kRecordWidth) &&
                          record.substr(lf::kMarkerPos, 2) == lf::kMarker &&
                          ParseTimeStamp(record.substr(lf::kStampPos, lf::kStampWidth), ms);
  if (!log_record) {
    if (open_) Finish(std::move(open_->line));
    open_.reset();
    Finish(LogLine{std::string(), std::string(record.substr(0, kMaxForeignLine))});
    return;
  }

  const std::string_view full_text = record.substr(0, lf::kTextWidth);
  LogLine line{std::string(record.substr(lf::kStampPos, lf::kStampWidth)), TrimRight(full_text)};
  const bool continuation = StartsWith(line.text, lf::kContinuationTag);

  // The writer cuts a line after its 106th character, so the line goes on
  // after all 106 characters of its first record, blanks included.
  if (continuation && open_) {
    LogLine joined{std::move(open_->line.stamp),
                   TrimRight(open_->full_text + line.text.substr(lf::kTagWidth))};
    open_.reset();
    Finish(std::move(joined));
    return;
  }
  if (open_) Finish(std::move(open_->line));
  open_.reset();
  if (continuation) {
    // Nothing to join it to (its first part was not logged, or was read
    // already): it stands as it is.
    Finish(std::move(line));
    return;
  }
  open_ = OpenLine{std::move(line), std::string(full_text)};
}

void LogLineReader::Finish(LogLine line) { finished_.push_back(std::move(line)); }

void LogLineReader::Take(std::vector<LogLine>& out, bool end) {
  for (LogLine& line : finished_) out.push_back(std::move(line));
  finished_.clear();
  // A line that does not reach the last position of its record is not cut,
  // so no "_$" follows it (unless its 106th character was a blank).
  if (open_ && (end || open_->full_text.back() == ' ')) {
    out.push_back(std::move(open_->line));
    open_.reset();
  }
}

void LogLineReader::Reset() {
  partial_.clear();
  open_.reset();
  finished_.clear();
}

// ---------------------------------------------------------------------------
// Whole files and their ends

int ReadLogFile(const std::string& host_path, const std::function<void(const LogLine&)>& on_line,
                std::string& error) {
  Fd fd(host_path);
  if (fd.get() < 0) {
    error = ReadError(host_path, errno);
    return 1;
  }
  LogLineReader reader;
  std::vector<LogLine> lines;
  std::string buffer(kReadChunk, '\0');
  for (std::uint64_t offset = 0;;) {
    const ssize_t got = ReadAt(fd.get(), buffer.data(), buffer.size(), offset);
    if (got < 0) {
      error = ReadError(host_path, errno);
      return 1;
    }
    const bool end = got == 0;
    if (!end) reader.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
    reader.Take(lines, end);
    for (const LogLine& line : lines) on_line(line);
    lines.clear();
    if (end) return 0;
  }
}

int TailLogFile(const std::string& host_path, std::size_t count, std::vector<LogLine>& lines,
                std::string& error) {
  lines.clear();
  Fd fd(host_path);
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    error = ReadError(host_path, errno);
    return 1;
  }
  if (count == 0) return 0;
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);

  // A line takes at most two records; one record more shows whether the
  // first of them continues a line from before the window. Lines that are no
  // records can be longer, so the window grows until it holds enough.
  std::uint64_t window = (2 * static_cast<std::uint64_t>(count) + 2) * kLongestRecord;
  for (;;) {
    const std::uint64_t start = size > window ? size - window : 0;
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
      const ssize_t got = ReadAt(fd.get(), bytes.data() + have, bytes.size() - have, start + have);
      if (got < 0) {
        error = ReadError(host_path, errno);
        return 1;
      }
      if (got == 0) break;  // the file became shorter meanwhile
      have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);

    std::string_view text(bytes);
    if (start > 0) {
      // The window began inside a record: it starts after that record's end.
      const std::size_t end = text.find(lf::kLineEnd);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    LogLineReader reader;
    reader.Add(text);
    std::vector<LogLine> found;
    reader.Take(found, true);
    // From a window that does not start the file, the first line may be a
    // continuation cut from its first part: it must not be among those given.
    if (start == 0 || found.size() > count) {
      const std::size_t skip = found.size() > count ? found.size() - count : 0;
      lines.assign(std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(skip)),
                   std::make_move_iterator(found.end()));
      return 0;
    }
    window *= 2;
  }
}

// ---------------------------------------------------------------------------
// Log file names

std::int64_t LogFileName::DayMs() const { return WallMs(date / 10000, date / 100 % 100, date % 100); }

std::optional<LogFileName> ParseLogFileName(std::string_view name) {
  LogFileName result;
  if (!TakeWord(name, lf::kPrefix) || name.size() < static_cast<std::size_t>(lf::kDateWidth) ||
      !Decimal(name.substr(0, lf::kDateWidth), lf::kDateWidth, result.date))
    return std::nullopt;
  name.remove_prefix(lf::kDateWidth);
  if (!ValidDate(result.date / 10000, result.date / 100 % 100, result.date % 100)) return std::nullopt;
  if (!TakeWord(name, lf::kDateEnd) || !TakeWord(name, lf::kProgramVersion) ||
      !TakeWord(name, lf::kExtension) || !TakeWord(name, std::string_view(&lf::kVersionSeparator, 1)))
    return std::nullopt;
  if (!Decimal(name, 6, result.version)) return std::nullopt;
  return result;
}

std::string LogDirectory() { return platform::HostPath(lf::kDirectory); }

std::vector<std::string> ListLogFiles(const std::string& dir) {
  std::vector<std::pair<LogFileName, std::string>> found;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return {};
  while (dirent* entry = ::readdir(stream)) {
    const std::optional<LogFileName> name = ParseLogFileName(entry->d_name);
    if (!name) continue;
    const std::string path = (dir == "/" ? "" : dir) + "/" + entry->d_name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    found.emplace_back(*name, path);
  }
  ::closedir(stream);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;  // names that differ in letter case only
  });
  std::vector<std::string> paths;
  for (auto& [name, path] : found) paths.push_back(std::move(path));
  return paths;
}

// ---------------------------------------------------------------------------
// Filters

bool ParseLogTimeBound(std::string_view text, LogTimeBound& bound) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);

  if (text.find('-') == std::string_view::npos) {
    std::int64_t ms = 0, span = 0;
    if (!ParseTimeOfDay(text, ms, span)) return false;
    bound = LogTimeBound{true, ms, ms + span - 1};
    return true;
  }

  // A date, and perhaps a time after a blank (or, in the ISO form, a "T").
  std::size_t split = text.find(' ');
  if (split == std::string_view::npos && text.find(':') != std::string_view::npos)
    split = text.find_first_of("Tt");
  std::int64_t day_ms = 0;
  if (!ParseDate(text.substr(0, split), day_ms)) return false;
  if (split == std::string_view::npos) {
    bound = LogTimeBound{false, day_ms, day_ms + kMsPerDay - 1};
    return true;
  }
  std::string_view time = text.substr(split + 1);
  while (!time.empty() && time.front() == ' ') time.remove_prefix(1);
  std::int64_t ms = 0, span = 0;
  if (!ParseTimeOfDay(time, ms, span)) return false;
  bound = LogTimeBound{false, day_ms + ms, day_ms + ms + span - 1};
  return true;
}

void LogFilter::StartFile(std::optional<std::int64_t> day_ms) {
  day_ms_ = day_ms;
  group_tag_.clear();
}

bool LogFilter::Matches(const LogLine& line) {
  const std::string tag = line.text.substr(0, lf::kTagWidth);
  const bool continuation = tag == kConsoleContinuationTag || tag == lf::kContinuationTag;
  if (!continuation) group_tag_ = tag;
  const bool timed = query_.since || query_.until;
  if (timed && !InTime(line)) return false;

  if (!query_.tags.empty()) {
    const auto wanted = [&](const std::string& t) { return t == tag || (continuation && t == group_tag_); };
    if (std::none_of(query_.tags.begin(), query_.tags.end(), wanted)) return false;
  }
  if (!query_.text.empty() && line.text.find(query_.text) == std::string::npos) return false;
  return true;
}

bool LogFilter::InTime(const LogLine& line) {
  std::int64_t ms = 0;
  if (!ParseTimeStamp(line.stamp, ms)) return false;
  if (!day_ms_) day_ms_ = FloorToDay(ms);
  const auto moment = [&](const LogTimeBound& bound, std::int64_t at) {
    return bound.time_of_day ? *day_ms_ + at : at;
  };
  if (query_.since && ms < moment(*query_.since, query_.since->first)) return false;
  if (query_.until && ms > moment(*query_.until, query_.until->last)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// LogFollower

LogFollower::LogFollower(std::string host_path) : path_(std::move(host_path)) {}

LogFollower::~LogFollower() {
  if (fd_ >= 0) ::close(fd_);
}

int LogFollower::Poll(std::uint64_t now_ms, LogFollowSink& sink, std::string& error) {
  if (fd_ < 0 && !Open(now_ms, sink, error)) return 1;
  if (!ReadAppended(sink, now_ms, error)) return 1;

  // A newer log beside this one: the station has moved on. What it wrote
  // here before is read to the end, then the next newer log in turn.
  while (std::optional<std::string> next = NextNewer()) {
    if (!ReadAppended(sink, now_ms, error)) return 1;
    Hand(sink, true);
    if (reader_.partial_bytes() > 0) sink.Unfinished(path_, reader_.partial_bytes());
    ::close(fd_);
    fd_ = -1;
    path_ = *next;
    if (!Open(now_ms, sink, error) || !ReadAppended(sink, now_ms, error)) return 1;
  }

  // A line that may still be continued waits for the next record, but not
  // for ever: a writer that pauses has finished it.
  Hand(sink, reader_.holding() && now_ms - grew_ms_ >= kHoldMs);
  return 0;
}

bool LogFollower::Open(std::uint64_t now_ms, LogFollowSink& sink, std::string& error) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = ReadError(path_, errno);
    return false;
  }
  offset_ = 0;
  grew_ms_ = now_ms;
  reader_.Reset();
  sink.File(path_, DayOfLogName(path_));
  return true;
}

bool LogFollower::ReadAppended(LogFollowSink& sink, std::uint64_t now_ms, std::string& error) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error = ReadError(path_, errno);
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) < offset_) {
    sink.Restarted(path_);
    offset_ = 0;
    reader_.Reset();
  }
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    const ssize_t got = ReadAt(fd_, buffer.data(), buffer.size(), offset_);
    if (got < 0) {
      error = ReadError(path_, errno);
      return false;
    }
    if (got == 0) return true;
    offset_ += static_cast<std::uint64_t>(got);
    grew_ms_ = now_ms;
    reader_.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    Hand(sink, false);
  }
}

void LogFollower::Hand(LogFollowSink& sink, bool end) {
  std::vector<LogLine> lines;
  reader_.Take(lines, end);
  for (const LogLine& line : lines) sink.Line(line);
}

std::optional<std::string> LogFollower::NextNewer() const {
  const std::optional<LogFileName> current = ParseLogFileName(BaseName(path_));
  if (!current) return std::nullopt;
  for (const std::string& path : ListLogFiles(DirectoryOf(path_))) {
    const std::optional<LogFileName> name = ParseLogFileName(BaseName(path));
    if (name && *current < *name) return path;
  }
  return std::nullopt;
}

}  // namespace output
