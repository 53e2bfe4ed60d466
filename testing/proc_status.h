// What the kernel says of a running process: a field of /proc/<pid>/status,
// for tests and checks that watch the station's threads and memory.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace test_support {

// True in a sanitizer build: its allocator and shadow memory make resident
// memory say nothing about what the code keeps, so memory bounds are judged
// in a plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The number of the field key ("Threads"; "VmRSS" in kB) of process pid; -1
// when the process or the field is not there.
inline long ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace test_support
