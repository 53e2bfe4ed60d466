// The drive layer: the drive root, Windows-form path texts mapped to host
// paths, the seeding of the drive root from the template tree, and text
// files read as Windows text mode reads them.
#include "platform/drive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex& RootMutex() {
  static std::mutex mutex;
  return mutex;
}

// The drive root chosen by SetDriveRoot; empty = the setting. Guarded by RootMutex().
std::string& ExplicitRoot() {
  static std::string root;
  return root;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return StripTrailingSlashes(ec ? path : absolute.lexically_normal().string());
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_dir;
  return "/tmp";
}

std::string DefaultDriveRoot() {
  const char* setting = std::getenv("TAVO_DRIVE_ROOT");
  if (setting != nullptr && setting[0] != '\0') return Absolute(setting);
  // XDG says a relative XDG_DATA_HOME is to be ignored.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string base = (data_home != nullptr && data_home[0] == '/')
                         ? std::string(data_home)
                         : HomeDirectory() + "/.local/share";
  return StripTrailingSlashes(base) + "/tavo";
}

bool Exists(const std::string& host_path) {
  struct stat info;
  return ::lstat(host_path.c_str(), &info) == 0;
}

// The entry of dir named like name: exact case first, else the first in
// byte order of those that differ only in case. Empty when there is none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  if (Exists(dir + "/" + name)) return name;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return {};
  std::string best;
  while (dirent* entry = ::readdir(stream)) {
    if (::strcasecmp(entry->d_name, name.c_str()) != 0) continue;
    if (best.empty() || best > entry->d_name) best = entry->d_name;
  }
  ::closedir(stream);
  return best;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Splits a path text at "\" and "/", dropping empty and "." components.
std::vector<std::string> Components(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

// Walks the components from base, taking each with its case on disk while
// the path exists. ".." never climbs above floor (the drive root keeps "\..\"
// at the root, as a Windows drive does).
std::string Resolve(const std::string& base, std::string_view rest, size_t floor) {
  std::string current = base;
  bool exists = true;
  for (const std::string& part : Components(rest)) {
    if (part == "..") {
      if (current.size() > floor) {
        size_t slash = current.rfind('/');
        current.erase(std::max(slash == 0 ? size_t{1} : slash, floor));
      }
      exists = Exists(current);
      continue;
    }
    std::string on_disk = exists ? MatchEntry(current, part) : std::string();
    if (on_disk.empty()) exists = false;
    current = JoinHost(current, on_disk.empty() ? part : on_disk);
  }
  return current;
}

bool IsDirectory(const std::string& host_path) {
  struct stat info;
  return ::stat(host_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Copies source to target without ever replacing a file: the copy is made
// under a temporary name and linked into place only if target is still free.
bool CopyNew(const fs::path& source, const fs::path& target) {
  fs::path temporary = target;
  temporary += ".seeding";
  std::error_code ec;
  fs::remove(temporary, ec);
  if (!fs::copy_file(source, temporary, fs::copy_options::none, ec)) return false;
  bool linked = ::link(temporary.c_str(), target.c_str()) == 0 || errno == EEXIST;
  fs::remove(temporary, ec);
  return linked;
}

// Git keeps empty template folders with this file; it is not the operator's.
constexpr char kKeepFile[] = ".keep";

bool SeedDirectory(const fs::path& source, const std::string& target) {
  bool ok = true;
  std::error_code ec;
  if (!IsDirectory(target) && !fs::create_directory(target, ec)) return false;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == kKeepFile) continue;
    std::string existing = MatchEntry(target, name);
    std::string destination = JoinHost(target, existing.empty() ? name : existing);
    if (it->is_directory(ec)) {
      if (!existing.empty() && !IsDirectory(destination)) {
        ok = false;  // an operator's file stands where the folder belongs
        continue;
      }
      ok = SeedDirectory(it->path(), destination) && ok;
    } else if (existing.empty()) {
      ok = CopyNew(it->path(), destination) && ok;
    }
  }
  return ok && !ec;
}

}  // namespace

std::string DriveRoot() {
  std::lock_guard<std::mutex> lock(RootMutex());
  if (!ExplicitRoot().empty()) return ExplicitRoot();
  return DefaultDriveRoot();
}

void SetDriveRoot(std::string root) {
  std::lock_guard<std::mutex> lock(RootMutex());
  ExplicitRoot() = root.empty() ? std::string() : Absolute(root);
}

std::string HostPath(std::string_view text) {
  std::string root = DriveRoot();
  // "C:\..." names the one drive there is.
  if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':')
    return Resolve(root, text.substr(2), root.size());
  if (!text.empty() && text[0] == '\\') return Resolve(root, text, root.size());
  if (!text.empty() && text[0] == '/') {
    // A host path, as a file chooser gives, stays one: it lies in the drive
    // root already, or starts with a folder of the host that the drive root
    // does not have ("/tmp/x.vio"). Everything else is drive-relative.
    std::string normal(text);
    for (char& c : normal) c = c == '\\' ? '/' : c;
    if (normal == root || normal.rfind(root + "/", 0) == 0)
      return Resolve(root, std::string_view(normal).substr(root.size()), root.size());
    std::vector<std::string> parts = Components(normal);
    if (!parts.empty() && parts[0] != ".." && MatchEntry(root, parts[0]).empty() &&
        !MatchEntry("/", parts[0]).empty())
      return Resolve("/", normal, 1);
    return Resolve(root, normal, root.size());
  }
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  if (ec || cwd.empty()) cwd = "/";
  return Resolve(StripTrailingSlashes(cwd), text, 1);
}

bool FileExists(std::string_view system_path) {
  struct stat info;
  return ::stat(HostPath(system_path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(std::string_view system_path) { return IsDirectory(HostPath(system_path)); }

std::string TemplateDir() {
  const char* setting = std::getenv("TAVO_ORVEX_TEMPLATE");
  if (setting != nullptr && setting[0] != '\0') {
    // An explicit setting is used or nothing: a misspelt one must not fall
    // back silently to another template.
    return IsDirectory(setting) ? Absolute(setting) : std::string();
  }
  std::vector<std::string> candidates;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back((exe.parent_path() / ".." / "share" / "tavo" / "Orvex").string());
#ifdef TAVO_INSTALL_ORVEX
  candidates.push_back(TAVO_INSTALL_ORVEX);
#endif
#ifdef TAVO_SOURCE_ORVEX
  candidates.push_back(TAVO_SOURCE_ORVEX);
#endif
  for (const std::string& candidate : candidates)
    if (IsDirectory(candidate)) return Absolute(candidate);
  return {};
}

int SeedDriveRoot(const std::string& template_dir) {
  std::string root = DriveRoot();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!IsDirectory(root)) return 1;
  if (template_dir.empty() || !IsDirectory(template_dir)) return 1;
  return SeedDirectory(template_dir, HostPath("\\Orvex")) ? 0 : 1;
}

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& host_path) {
  Close();
  file_ = std::fopen(host_path.c_str(), "rb");
  return file_ != nullptr;
}

bool TextFile::ReadLine(char* buffer, int size) {
  if (file_ == nullptr || buffer == nullptr || size <= 0) return false;
  int length = 0;
  while (length < size - 1) {
    int c = std::getc(file_);
    if (c == EOF) break;
    if (c == '\r') {
      int next = std::getc(file_);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file_);  // a lone carriage return stays as it is
      }
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  return length > 0;
}

bool TextFile::Error() const { return file_ != nullptr && std::ferror(file_) != 0; }

bool TextFile::Eof() const { return file_ == nullptr || std::feof(file_) != 0; }

bool TextFile::Close() {
  if (file_ == nullptr) return true;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

}  // namespace platform
