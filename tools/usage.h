// What the tools share on their command lines: "-h"/"--help" prints the
// usage on standard output and ends with 0; anything else that is not
// understood says what was wrong on standard error and ends with kExitUsage.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

inline constexpr int kExitUsage = 64;

inline bool IsHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// Says what was wrong with the command line; the exit status for it.
inline int UsageError(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", program, what.c_str(), program);
  return kExitUsage;
}

// The usage text on standard output; the exit status for it.
inline int PrintUsage(const char* usage) {
  std::fputs(usage, stdout);
  return 0;
}

// A whole decimal number in min..max; false for anything else ("5x", "", "-").
inline bool ParseWhole(const std::string& text, long min, long max, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

}  // namespace tools
