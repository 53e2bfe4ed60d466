// The "log" commands of the headless operator shell:
//   log            the host path of the current log file, or that none is open
//   log tail [N]   the last N lines of the current log (20 when N is not
//                  given), continued records joined, each after its stamp
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Usage line for the shell's "help".
extern const char kLogShellUsage[];
// Lines "log tail" shows when not told how many.
inline constexpr std::size_t kLogTailDefault = 20;

// Runs one "log" command; args[0] is "log". Answers go to out as plain
// lines. 0 on success (also "log" when no log is open); 1 on a usage error,
// or when "log tail" finds no log open or cannot read it. Flushes the log first, so that the tail holds every
// line written so far. Main thread (any thread may write lines meanwhile).
int LogShellCommand(const std::vector<std::string>& args, std::ostream& out);
