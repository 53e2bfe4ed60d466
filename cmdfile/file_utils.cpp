// Locating files through directory variables, the operator's file chooser
// and text window, and the numbers in a file name.
#include "cmdfile/file_utils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "util/number.h"
#include "output/show.h"
#include "platform/drive.h"
#include "platform/file_ui.h"

extern char** environ;

namespace {

std::mutex& LastDirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Where FindFile opens when its caller names no directory; guarded by
// LastDirectoryMutex().
std::string& LastDirectoryText() {
  static std::string text = "\\Orvex";
  return text;
}

int IllegalSyntax(const std::string& name) {
  ShowError("Illegal Syntax for Environment Variable in <" + name + ">");
  return 1;
}

// The value of an environment variable. Windows finds variables in any case;
// the exact name is tried first, then one that differs only in case
// ("%Jorn_CNX%" is looked up as JORN_CNX and finds Jorn_CNX).
const char* LookUpVariable(const std::string& variable) {
  if (const char* value = std::getenv(variable.c_str())) return value;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || static_cast<size_t>(equals - *entry) != variable.size()) continue;
    if (::strncasecmp(*entry, variable.c_str(), variable.size()) == 0) return equals + 1;
  }
  return nullptr;
}

// The directory of a host path, in its drive form ("\Orvex\Doc") when it lies
// in the drive root.
std::string DirectoryOf(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : host_path.substr(0, slash == 0 ? 1 : slash);
  std::string root = platform::DriveRoot();
  if (dir == root) return "\\";
  if (dir.rfind(root + "/", 0) != 0) return dir;
  std::string drive_form = dir.substr(root.size());
  for (char& c : drive_form) c = c == '/' ? '\\' : c;
  return drive_form;
}

}  // namespace

namespace {

// LocateFile, with its error lines only when report is set.
int Locate(const std::string& name_in, std::string& path, bool report) {
  const std::string name = name_in;  // path may be the same object
  std::string rest = name;
  std::string directories;
  bool with_variable = false;

  if (!name.empty() && name[0] == '%') {
    size_t close = name.find('%', 1);
    if (close == std::string::npos || close == 1 || name.find('%', close + 1) != std::string::npos)
      return report ? IllegalSyntax(name) : 1;
    std::string variable = name.substr(1, close - 1);
    for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* value = LookUpVariable(variable);
    if (value == nullptr) {
      if (!report) return 1;
      ShowError("Undefined Environment Variable <" + variable + "> Used in <" + name + ">");
      return 1;
    }
    directories = value;
    rest = name.substr(close + 1);
    with_variable = true;
  } else if (name.find('%') != std::string::npos) {
    return report ? IllegalSyntax(name) : 1;
  }

  // The file as written first, then in each directory the variable lists.
  path.clear();
  if (platform::FileExists(rest)) {
    path = platform::HostPath(rest);
    return 0;
  }
  if (!with_variable) return 0;
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(';', start);
    if (end == std::string::npos) end = directories.size();
    std::string dir = directories.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    char last = dir.back();
    std::string candidate = dir + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + rest;
    if (platform::FileExists(candidate)) {
      path = platform::HostPath(candidate);
      return 0;
    }
  }
  return 0;
}

}  // namespace

int LocateFile(const std::string& name, std::string& path) { return Locate(name, path, true); }

int LocateFileQuietly(const std::string& name, std::string& path) {
  return Locate(name, path, false);
}

int FindFile(std::string& path, const std::string& extension, const std::string& initial_dir) {
  std::string start = initial_dir.empty() ? LastDirectory() : initial_dir;
  std::string chosen;
  if (!platform::CurrentFileChooser().Choose(extension, platform::HostPath(start), chosen)) {
    path = "Error";
    return 1;
  }
  path = chosen;
  std::lock_guard<std::mutex> lock(LastDirectoryMutex());
  LastDirectoryText() = DirectoryOf(chosen);
  return 0;
}

int OpenInNotepad(const std::string& name, const std::string& prefix) {
  std::string path = prefix + name;
  LocateFile(path, path);
  platform::CurrentTextViewer().Show(path);
  return 0;
}

std::string LastDirectory() {
  std::lock_guard<std::mutex> lock(LastDirectoryMutex());
  return LastDirectoryText();
}

int ParseFileNumbers(const std::string& name, std::uint8_t& first, std::uint8_t& second) {
  std::string copy = name;
  size_t dot = copy.rfind('.');
  if (dot == std::string::npos) {
    ShowError("Failed locating dot in file name <" + name + ">");
    return 1;
  }
  copy.erase(dot);
  size_t last = copy.rfind('_');
  if (last == std::string::npos) {
    ShowError("Failed locating last underscore in file name <" + name + ">");
    return 1;
  }
  std::string second_text = copy.substr(last + 1);
  copy.erase(last);
  size_t before = copy.rfind('_');
  if (before == std::string::npos) {
    ShowError("Failed locating next to last underscore in file name <" + name + ">");
    return 1;
  }
  first = static_cast<std::uint8_t>(ParseNumber(copy.substr(before + 1)));
  second = static_cast<std::uint8_t>(ParseNumber(second_text));
  return 0;
}
