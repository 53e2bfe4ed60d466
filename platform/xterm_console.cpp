// The console window of a station that has a display but no terminal: an
// xterm attached to a pty of ours.
//
// xterm runs in its slave mode (-S): it gets the master side of our pty as
// an inherited descriptor and shows what we write on the slave side. The
// first thing it sends us is its window id as one hexadecimal line; with echo
// off on our side that line is not shown, and it becomes the console's window
// handle. The xterm is a process of its own, so it keeps scrolling whatever
// the station's threads are doing.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console_sink.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A write the window does not take within this time fails: a stuck xterm must
// not hold up the threads that answer run control.
constexpr int kWriteTimeoutMs = 1000;
// Time a closing xterm gets to end before it is killed.
constexpr int kCloseTimeoutMs = 1000;
// The descriptor number the master side has in the xterm.
constexpr int kXtermMasterFd = 3;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// True when the child has ended (and is reaped) within ms.
bool ReapWithin(pid_t pid, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
}

void EndChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (ReapWithin(pid, kCloseTimeoutMs)) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Starts xterm on the master side; returns its pid, or -1.
pid_t SpawnXterm(const std::string& program, int master, const std::string& slave_name,
                 std::string_view title) {
  std::string channel = "-S" + slave_name + "/" + std::to_string(kXtermMasterFd);
  std::string title_text(title);
  std::vector<std::string> args = {program, channel, "-geometry", "81x51+350+0", "-sl", "500",
                                   "-sb", "-rightbar", "-fg", "#c0c0c0", "-bg", "black",
                                   "-title", title_text, "-n", title_text};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only the master side and the standard descriptors go to the xterm: it
  // must not hold our sockets or the slave side (it would never see us close).
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (master != kXtermMasterFd) posix_spawn_file_actions_adddup2(&actions, master, kXtermMasterFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kXtermMasterFd + 1);
  // The station blocks SIGINT and SIGTERM for its signal thread; the xterm
  // must get them with their default actions, in a session of its own.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Reads the window-id line xterm sends first. 0 when it does not come in
// time, or the xterm ended.
WindowHandle ReadWindowId(int slave, pid_t pid) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kXtermStartMs);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    if (RemainingMs(deadline) == 0) return 0;
    pollfd pfd{slave, POLLIN, 0};
    int ready = ::poll(&pfd, 1, std::min(RemainingMs(deadline), 100));
    if (ready < 0 && errno != EINTR) return 0;
    if (ready > 0) {
      if (pfd.revents & POLLIN) {
        char buffer[64];
        ssize_t n = ::read(slave, buffer, sizeof buffer);
        if (n > 0) {
          line.append(buffer, static_cast<size_t>(n));
          if (line.size() > 64) return 0;  // not a window id
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return 0;
      }
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return 0;
    }
    // An xterm that cannot reach the display ends at once; do not wait it out.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return 0;
  }
  char* end = nullptr;
  unsigned long long id = std::strtoull(line.c_str(), &end, 16);
  if (end == line.c_str() || (*end != '\n' && *end != '\r')) return 0;
  return id;
}

class XtermSink : public ConsoleSink {
 public:
  XtermSink(int slave, pid_t pid, WindowHandle window, std::string title)
      : slave_(slave), pid_(pid), window_(window), title_(std::move(title)) {}

  ~XtermSink() override {
    ::close(slave_);
    if (!reaped_) EndChild(pid_);
  }

  bool SetColour(Colour colour) override { return WriteBounded(AnsiColour(colour)); }
  bool Write(std::string_view text) override { return WriteBounded(text); }
  WindowHandle Window() override { return window_; }
  // The window is gone once its xterm has ended (it is reaped here, so it
  // does not stay a zombie) or our side of the pty reports it closed.
  bool Lost() override {
    if (!reaped_) {
      pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_ || (done < 0 && errno == ECHILD)) reaped_ = true;
    }
    return reaped_ || hung_up_;
  }
  std::string Title() override { return title_; }
  bool SetTitle(std::string_view title) override {
    std::string sequence = "\033]2;";
    sequence.append(title);
    sequence += '\a';
    if (!WriteBounded(sequence)) return false;
    title_.assign(title);
    return true;
  }

 private:
  // Writes all of text, waiting at most kWriteTimeoutMs for the window. Once
  // the window has let a write time out, writes fail at once until it takes
  // text again, so a hung window costs the writers one wait, not one a line.
  bool WriteBounded(std::string_view text) {
    if (stalled_) {
      pollfd pfd{slave_, POLLOUT, 0};
      if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLOUT)) return false;
      stalled_ = false;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    while (!text.empty()) {
      ssize_t n = ::write(slave_, text.data(), text.size());
      if (n >= 0) {
        text.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        if (errno == EIO) hung_up_ = true;  // the window is gone
        return false;
      }
      pollfd pfd{slave_, POLLOUT, 0};
      if (RemainingMs(deadline) == 0 || ::poll(&pfd, 1, RemainingMs(deadline)) == 0) {
        stalled_ = true;
        return false;
      }
    }
    return true;
  }

  int slave_;
  pid_t pid_;
  WindowHandle window_;
  std::string title_;
  bool stalled_ = false;  // the last write timed out
  bool reaped_ = false;   // the xterm has ended and is reaped: pid_ is no longer ours
  bool hung_up_ = false;  // a write found the window closed
};

}  // namespace

std::unique_ptr<ConsoleSink> MakeXtermSink(std::string_view title, const std::string& program) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return nullptr;
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFD, 0);

  // Echo off on our side, so the window-id line does not show in the window;
  // lines stay canonical so that line arrives whole.
  termios modes{};
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    ::tcsetattr(slave, TCSANOW, &modes);
  }

  char name[128];
  std::string slave_name = ::ptsname_r(master, name, sizeof name) == 0 ? name : "";
  pid_t pid = slave_name.empty() ? -1 : SpawnXterm(program, master, slave_name, title);
  ::close(master);
  if (pid < 0) {
    ::close(slave);
    return nullptr;
  }

  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  WindowHandle window = ReadWindowId(slave, pid);
  if (window == 0) {
    ::close(slave);
    EndChild(pid);
    return nullptr;
  }
  return std::make_unique<XtermSink>(slave, pid, window, std::string(title));
}

}  // namespace platform
