/*
 * Tries name;1 through name;99, opening each for reading, and takes the first whose open fails; if
 * every one opens, ";99" is appended anyway.
 */
#include "util/file_version.h"

#include <cstdio>
#include <string>

#include "platform/drive.h"

void NextFreeVersion(std::string& name) {
  for (int n = 1; n <= 99; ++n) {
    const std::string candidate = name + ";" + std::to_string(n);
    std::FILE* f = std::fopen(platform::HostPath(candidate).c_str(), "r");
    if (f == nullptr) {
      name = candidate;
      return;
    }
    std::fclose(f);
  }
  name += ";99";
}
