// Terminal, plain and capturing console sinks, and the choice between them.
#include "platform/console_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Writes all of text to fd, going on after signals and partial writes.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The X window of the terminal we run in, when the terminal tells it.
WindowHandle TerminalWindow() {
  const char* id = std::getenv("WINDOWID");
  if (id == nullptr || id[0] == '\0') return 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(id, &end, 0);
  return (end != nullptr && *end == '\0') ? value : 0;
}

// The process's own terminal: colours as ANSI sequences, the title through
// the xterm title sequence.
class TerminalSink : public ConsoleSink {
 public:
  explicit TerminalSink(int fd) : fd_(fd) {}

  bool SetColour(Colour colour) override { return WriteAll(fd_, AnsiColour(colour)); }
  bool Write(std::string_view text) override { return WriteAll(fd_, text); }
  WindowHandle Window() override { return TerminalWindow(); }
  std::string Title() override { return title_; }
  bool SetTitle(std::string_view title) override {
    std::string sequence = "\033]2;";
    sequence.append(title);
    sequence += '\a';
    if (!WriteAll(fd_, sequence)) return false;
    title_.assign(title);
    return true;
  }

 private:
  int fd_;
  std::string title_;  // the last title set; a terminal cannot be asked for its own
};

// Plain lines for pipes, files and services: colours are accepted, not shown.
class PlainSink : public ConsoleSink {
 public:
  explicit PlainSink(int fd) : fd_(fd) {}
  bool SetColour(Colour) override { return true; }
  bool Write(std::string_view text) override { return WriteAll(fd_, text); }

 private:
  int fd_;
};

}  // namespace

std::string_view AnsiColour(Colour colour) {
  switch (colour) {
    case Colour::BrightRed: return "\033[91m";
    case Colour::BrightWhite: return "\033[97m";
    case Colour::BrightMagenta: return "\033[95m";
    case Colour::BrightYellow: return "\033[93m";
    case Colour::BrightBlue: return "\033[94m";
    case Colour::Normal: break;
  }
  return "\033[0m";
}

std::unique_ptr<ConsoleSink> MakeTerminalSink(int fd) { return std::make_unique<TerminalSink>(fd); }

std::unique_ptr<ConsoleSink> MakePlainSink(int fd) { return std::make_unique<PlainSink>(fd); }

std::unique_ptr<ConsoleSink> OpenSystemConsole() {
  if (::isatty(STDOUT_FILENO)) {
    // A terminal that declares it cannot do escape sequences gets plain lines.
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return MakePlainSink(STDOUT_FILENO);
    return MakeTerminalSink(STDOUT_FILENO);
  }
  if (EnvSet("DISPLAY")) {
    if (auto xterm = MakeXtermSink(kConsoleTitle)) return xterm;
  }
  if (::fcntl(STDOUT_FILENO, F_GETFL) == -1) return nullptr;  // no standard output at all
  return MakePlainSink(STDOUT_FILENO);
}

bool CaptureSink::SetColour(Colour colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  colour_ = colour;
  return true;
}

bool CaptureSink::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_) return false;
  while (!text.empty()) {
    if (pending_.empty()) pending_colour_ = colour_;
    size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(text);
      break;
    }
    pending_.append(text.substr(0, newline));
    lines_.push_back(Line{pending_colour_, std::move(pending_)});
    pending_.clear();
    text.remove_prefix(newline + 1);
  }
  return true;
}

std::vector<CaptureSink::Line> CaptureSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> CaptureSink::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const Line& line : lines_) texts.push_back(line.text);
  return texts;
}

Colour CaptureSink::CurrentColour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return colour_;
}

void CaptureSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  pending_.clear();
}

void CaptureSink::FailWrites(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_ = fail;
}

}  // namespace platform
