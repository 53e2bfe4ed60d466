// tavo-log: reads the station's log files.
//
//   tavo-log [--since TIME] [--until TIME] [--errors] [--tag TAG] [--grep TEXT]
//            [-f] [--no-stamp] [--colour | --no-colour] [FILE...]
//
// Prints the lines of the fixed-width log files, continued records joined,
// each after its time stamp; filters by time, tag and text; follows the
// current log as the station writes it and on into its next version or day.
// The reading itself is output/log_reader.h, which the operator shell's
// "log tail" uses too. Its own notes go to standard error.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/log_reader.h"
#include "output/show.h"
#include "platform/console_sink.h"
#include "platform/drive.h"

namespace {

// The exit status that UsageError returns for every command-line error, the sysexits usage code.
constexpr int kExitUsage = 64;
// The pause between follower polls. A signal cuts the sleep short, so the pause does not delay
// stopping.
constexpr long kPollMs = 200;

const char kUsage[] =
    "usage: tavo-log [OPTION...] [FILE...]\n"
    "\n"
    "Prints the lines of the station's log files (fixed-width records, continued\n"
    "records joined), each after its time stamp:\n"
    "  dd-Mmm-yyyy hh:mm:ss.mmm  I$text\n"
    "Without FILE: the newest log, Orvex/Q7_LOG/Tavo_<YYYYMMDD>_V1_0_F.LOG;<n> under\n"
    "the drive root (TAVO_DRIVE_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/tavo).\n"
    "Log file names hold a ';': quote them in a shell, as in\n"
    "  tavo-log 'Tavo_20011211_V1_0_F.LOG;2'\n"
    "\n"
    "Options:\n"
    "  --since TIME    lines stamped at or after TIME\n"
    "  --until TIME    lines stamped up to TIME, all of its minute, second or day\n"
    "                  TIME: dd-Mmm-yyyy hh:mm:ss.mmm (the log's own form) or\n"
    "                  yyyy-mm-dd hh:mm:ss[.mmm], each also without its seconds or\n"
    "                  time of day; or hh:mm[:ss[.mmm]] on the day of the log file\n"
    "  --errors        error lines only (E$), as --tag E$\n"
    "  --tag TAG       lines of tag TAG only (I$ E$ W$ S$ M$ B$; the '$' may be left\n"
    "                  out; may be given again for more tags); the -$ lines that\n"
    "                  continue a line go with it\n"
    "  --grep TEXT     lines that contain TEXT only (plain text, letter case counts)\n"
    "  -f, --follow    after what is there, print each new line as the station\n"
    "                  writes it, and go on with the next version or day of the log\n"
    "                  when one appears beside it; ends on SIGINT or SIGTERM\n"
    "  --no-stamp      the lines alone, without their time stamps (--stamp: with)\n"
    "  --colour        the console's colours (ANSI)      default: when standard\n"
    "  --no-colour     plain lines                       output is a terminal\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 lines were printed (or following ended by a signal); 1 no log\n"
    "file was found, a file could not be read, or no line matched; 64 a usage error.\n";

// Holds what ParseArguments reads. query feeds the LogFilter inside Printer; files are raw
// arguments, not yet turned into host paths.
struct Options {
  output::LogQuery query;
  bool follow = false;
  bool stamp = true;
  bool colour = false;
  std::vector<std::string> files;
};

// Says what was wrong with the command line; the exit status for it.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "tavo-log: %s\ntry 'tavo-log --help'\n", what.c_str());
  return kExitUsage;
}

// "M$", "m$" and "M" all mean the tag M$.
bool ParseTag(std::string text, std::string& tag) {
  // A single character gets its '$' appended, so "m" becomes "m$". "$" (which becomes "$$"), " $"
  // and any text of three or more characters are refused.
  if (text.size() == 1) text += '$';
  if (text.size() != 2 || text[1] != '$' || text[0] == '$' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  tag = text;
  // The tag is upper-cased only after the checks, so "m$" and "M$" yield the same tag.
  tag[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[0])));
  return true;
}

// Reads the command line into options; 0, or the exit status of a usage
// error (-1: the help was asked for).
int ParseArguments(int argc, char** argv, Options& options) {
  // The terminal test comes before the loop, so a later --colour or --no-colour overrides it, and
  // the last of them wins.
  options.colour = ::isatty(STDOUT_FILENO) == 1;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-", an empty argument, and every word after "--" are taken as file names.
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    // "--name=value" or "--name value".
    std::optional<std::string> inline_value;
    const std::size_t equals = arg.find('=');
    // Only long options split at '='. "--tag=E$" gives arg "--tag" and value "E$", while "-f=x"
    // stays whole and then fails as an unknown option.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = arg.substr(equals + 1);
      arg.erase(equals);
    }
    const bool takes_value = arg == "--since" || arg == "--until" || arg == "--tag" || arg == "--grep";
    // For example, "--follow=1" is refused here.
    if (inline_value && !takes_value) return UsageError("option " + arg + " takes no value");
    std::string value;
    if (takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < argc) {
        // The next word is taken even when it starts with '-', so "--grep -x" searches for "-x".
        value = argv[++i];
      } else {
        return UsageError("option " + arg + " needs a value");
      }
    }

    // Help is recognised where it stands. Errors in earlier arguments have already returned, and
    // later arguments are not examined.
    if (arg == "-h" || arg == "--help") return -1;
    if (arg == "-f" || arg == "--follow") {
      options.follow = true;
    } else if (arg == "--stamp" || arg == "--no-stamp") {
      options.stamp = arg == "--stamp";
    } else if (arg == "--colour" || arg == "--color") {
      options.colour = true;
    } else if (arg == "--no-colour" || arg == "--no-color") {
      options.colour = false;
    } else if (arg == "--errors") {
      // --errors and --tag add to one list, so "--errors --tag W$" asks for both E$ and W$.
      options.query.tags.push_back("E$");
    } else if (arg == "--tag") {
      std::string tag;
      if (!ParseTag(value, tag)) return UsageError("--tag: <" + value + "> is not a tag such as E$ or M$");
      options.query.tags.push_back(tag);
    } else if (arg == "--grep") {
      if (value.empty()) return UsageError("--grep: the text is empty");
      // A later --grep replaces an earlier one; only one text is kept.
      options.query.text = value;
    } else if (arg == "--since" || arg == "--until") {
      // Both bounds share one parser, and a repeated --since or --until keeps the last value.
      output::LogTimeBound bound;
      if (!output::ParseLogTimeBound(value, bound)) {
        return UsageError(arg + ": <" + value +
                          "> is not a time (dd-Mmm-yyyy hh:mm:ss.mmm, yyyy-mm-dd hh:mm:ss, hh:mm, ...)");
      }
      (arg == "--since" ? options.query.since : options.query.until) = bound;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  return 0;
}

// Prints the lines that pass the filter, in the console's colours or plain.
class Printer : public output::LogFollowSink {
 public:
  explicit Printer(const Options& options) : filter_(options.query), stamp_(options.stamp), colour_(options.colour) {}

  // Called before each file's lines. StartFile gives the filter the day taken from the file name,
  // which time-of-day bounds need. The colour restarts at Normal, so a leading "-$" line does not
  // inherit the previous file's colour.
  void File(const std::string& host_path, std::optional<std::int64_t> day_ms) override {
    filter_.StartFile(day_ms);
    previous_ = platform::Colour::Normal;
  }

  void Line(const output::LogLine& line) override {
    // Every line counts for the colour, so that a "-$" line printed alone
    // keeps the colour of the line it continues.
    previous_ = output::TagColour(line.text, previous_);
    if (!filter_.Matches(line)) return;
    // Only matching lines are counted; main exits with 1 when the count stays zero.
    ++printed_;
    std::string out;
    // A line with an empty stamp is printed without the stamp and its two blanks.
    if (stamp_ && !line.stamp.empty()) out = line.stamp + "  ";
    // Normal-coloured lines get no escape codes even with colour on, so untagged lines stay plain.
    if (colour_ && previous_ != platform::Colour::Normal) {
      out.append(platform::AnsiColour(previous_));
      out.append(line.text);
      out.append(platform::AnsiColour(platform::Colour::Normal));
    } else {
      out.append(line.text);
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }

  void Unfinished(const std::string& host_path, std::size_t bytes) override {
    std::fprintf(stderr, "tavo-log: <%s> ends in %zu bytes of an unfinished record\n", host_path.c_str(), bytes);
  }

  void Restarted(const std::string& host_path) override {
    std::fprintf(stderr, "tavo-log: <%s> became shorter: read again from its start\n", host_path.c_str());
  }

  long printed() const { return printed_; }

 private:
  output::LogFilter filter_;
  const bool stamp_;
  const bool colour_;
  platform::Colour previous_ = platform::Colour::Normal;
  long printed_ = 0;
};

// A follower's notes on where it is.
class FollowPrinter : public Printer {
 public:
  using Printer::Printer;
  // stdout is flushed first, so lines already printed appear before this note when both streams
  // share a terminal.
  void File(const std::string& host_path, std::optional<std::int64_t> day_ms) override {
    std::fflush(stdout);
    std::fprintf(stderr, "tavo-log: following <%s>\n", host_path.c_str());
    Printer::File(host_path, day_ms);
  }
};

// Written by the signal handler and polled by Follow's loop; volatile sig_atomic_t is the type a
// handler may write.
volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

// A steady clock, so wall-clock changes do not move the follower's timing; its values mean
// something only relative to each other.
std::uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Host path of a file argument: as given when it exists, else a system path
// text ("\ORVEX\Q7_LOG\...") through the drive layer.
std::string HostFile(const std::string& arg) {
  // An existing path wins over the drive layer's translation, so a local file is read as given.
  if (::access(arg.c_str(), F_OK) == 0) return arg;
  return platform::HostPath(arg);
}

std::optional<std::int64_t> DayOfName(const std::string& host_path) {
  // Only the part after the last '/' is parsed. A name that does not parse as a log name gives no
  // day, and time-of-day bounds then have no file day.
  const std::size_t slash = host_path.rfind('/');
  const auto name = output::ParseLogFileName(slash == std::string::npos ? host_path : host_path.substr(slash + 1));
  if (name) return name->DayMs();
  return std::nullopt;
}

int Follow(const std::string& host_path, FollowPrinter& printer) {
  // sa_flags stays zero, so a signal interrupts nanosleep and the loop test sees g_stop without
  // waiting out the pause.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  output::LogFollower follower(host_path);
  while (g_stop == 0) {
    std::string error;
    // A poll that fails ends following with status 1, after the lines printed so far are flushed.
    if (follower.Poll(NowMs(), printer, error) != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "tavo-log: %s\n", error.c_str());
      return 1;
    }
    std::fflush(stdout);
    timespec pause{0, kPollMs * 1000000L};
    ::nanosleep(&pause, nullptr);  // a signal ends it early
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseArguments(argc, argv, options);
  if (parsed == -1) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parsed != 0) return parsed;

  std::vector<std::string> files;
  // Without file arguments only one log is read: the last entry ListLogFiles returns.
  if (options.files.empty()) {
    const std::string dir = output::LogDirectory();
    const std::vector<std::string> logs = output::ListLogFiles(dir);
    if (logs.empty()) {
      std::fprintf(stderr, "tavo-log: no log file in <%s>\n", dir.c_str());
      return 1;
    }
    files.push_back(logs.back());
  } else {
    for (const std::string& arg : options.files) files.push_back(HostFile(arg));
  }

  int status = 0;
  Printer printer(options);
  // files is never empty here, so size() - 1 cannot wrap. With --follow the last file is left to
  // Follow: given three files and -f, files 0 and 1 are read here and file 2 is followed.
  const std::size_t read_whole = options.follow ? files.size() - 1 : files.size();
  for (std::size_t i = 0; i < read_whole; ++i) {
    printer.File(files[i], DayOfName(files[i]));
    std::string error;
    // A read error sets status 1, but the remaining files are still read.
    if (output::ReadLogFile(files[i], [&](const output::LogLine& line) { printer.Line(line); }, error) != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "tavo-log: %s\n", error.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);

  if (options.follow) {
    // The follow printer has its own filter state and count. Its count plays no part in the exit
    // status, which depends only on Follow's result and earlier read errors.
    FollowPrinter follow_printer(options);
    return Follow(files.back(), follow_printer) != 0 ? 1 : status;
  }
  // Without --follow, the exit status is also 1 when nothing matched, for example a --grep text
  // that no line contains.
  return status != 0 || printer.printed() == 0 ? 1 : 0;
}
