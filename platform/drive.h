// The drive layer: system path texts in their Windows form on a Linux host.
//
// Path texts keep the form the system and its operators write
// ("\Orvex\Q7_Config", "%CONFIG%\x.vio" after expansion, "\ORVEX\Q7_LOG\...").
// A leading "\" (or "/") means the drive root; "\" and "/" both separate
// components; each component is matched against what exists without regard
// to case, exact case first, as Windows does. The drive root is the setting
// TAVO_DRIVE_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/tavo, seeded at
// start-up from the shipped Orvex template tree.
//
// Thread safe: the drive root is set once at start-up (or by a test) before
// other threads use it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The drive root directory (host path, no trailing slash).
std::string DriveRoot();
// Chooses the drive root explicitly (tests); empty = back to the setting.
void SetDriveRoot(std::string root);

// Host path for a system path text. A leading "\" or "/" (or "X:") is the
// drive root, and ".." stops there; a relative text is relative to the
// current directory. A text beginning with "/" that is a host path already
// (it lies in the drive root, or its first folder is one the host has and the
// drive root has not, as a file chooser gives) stays a host path. Components
// that exist in another letter case are taken with their case on disk (exact
// case first); components that do not exist are kept as written. Any thread.
std::string HostPath(std::string_view system_path);

// True when the system path names an existing regular file.
bool FileExists(std::string_view system_path);
// True when the system path names an existing directory.
bool DirectoryExists(std::string_view system_path);

// Directory of the shipped template tree "Orvex" (with Doc, Q7_Config, ...):
// TAVO_ORVEX_TEMPLATE when set, else beside the installed program, else the
// source tree the program was built from. Empty when none is found.
std::string TemplateDir();

// Copies into <drive root>/Orvex every file and folder of the template that is
// missing there; never overwrites an existing file. Returns 0, or 1 when a
// copy failed (the rest is still copied).
int SeedDriveRoot(const std::string& template_dir);

// A text file read as Windows text mode reads it: "\r\n" reads as "\n".
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens a host path for reading. false when it cannot be opened.
  bool Open(const std::string& host_path);
  // Reads like fgets: at most size-1 characters, up to and including "\n",
  // then a terminator. Returns false at end of file or on a read error.
  bool ReadLine(char* buffer, int size);
  bool Error() const;
  bool Eof() const;
  // Closes; false when closing failed.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace platform
