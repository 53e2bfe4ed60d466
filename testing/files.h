// Files for tests: a temporary directory that goes with its owner, and whole
// files read and written byte for byte.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace test_support {

// The whole content of the file at path, bytes as they are; "" when it
// cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes text to the file at path (bytes as they are, replacing what was
// there), making the folders above it first.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory "<stem>-XXXXXX" in the system's temporary directory,
// removed with everything below it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& stem) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / stem).string() + "-XXXXXX";
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made (check it in the fixture).
  bool made() const { return !path_.empty(); }
  // The directory's host path, without a "/" at the end; "" when not made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace test_support
