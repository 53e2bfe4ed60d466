#include "output/log_shell.h"

#include <strings.h>

#include <ostream>

#include "output/log_file.h"
#include "output/log_reader.h"

const char kLogShellUsage[] =
    "log | log tail [N]   the current log file; its last N lines (20 when not given)";

namespace {

// Lines "log tail" shows at most: more than any screen holds, little enough
// to read from the end of the file.
constexpr std::size_t kLogTailMax = 100000;

int Refused(std::ostream& out, const std::string& text) {
  out << "log: " << text << '\n';
  return 1;
}

// A count of lines: decimal digits, 1 to kLogTailMax.
bool ParseCount(const std::string& text, std::size_t& count) {
  if (text.empty() || text.size() > 6) return false;
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  return count >= 1 && count <= kLogTailMax;
}

}  // namespace

int LogShellCommand(const std::vector<std::string>& args, std::ostream& out) {
  const bool tail = args.size() >= 2 && ::strcasecmp(args[1].c_str(), "tail") == 0;
  if (args.size() > 3 || (args.size() >= 2 && !tail))
    return Refused(out, std::string("usage: ") + kLogShellUsage);

  std::size_t count = kLogTailDefault;
  if (args.size() == 3 && !ParseCount(args[2], count)) {
    return Refused(out, "<" + args[2] + "> is not a number of lines from 1 to " +
                            std::to_string(kLogTailMax));
  }
  // Records written so far may still sit in the file library's buffer.
  if (tail) FlushLogFile();
  const std::string path = output::LogFilePath();
  if (path.empty()) {
    out << "No log file is open\n";
    return tail ? 1 : 0;
  }
  if (!tail) {
    out << path << '\n';
    return 0;
  }
  std::vector<output::LogLine> lines;
  std::string error;
  if (output::TailLogFile(path, count, lines, error) != 0) return Refused(out, error);
  for (const output::LogLine& line : lines) out << output::FormatLogLine(line, true) << '\n';
  return 0;
}
