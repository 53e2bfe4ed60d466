// A station process for end-to-end tests: the real "tavo --headless" (or any
// program of the build) with its standard input and output on pipes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The parent's environment, which the constructor copies as the base for the child's environment.
extern char** environ;

// Runs one program with its standard input on one pipe and both its standard output and its
// standard error on a second pipe. The parent keeps the write end of the first pipe for Write and
// a nonblocking read end of the second. Pump splits what arrives into lines, and WaitForLine,
// lines() and Wait all call it. pending_ and lines_ sit behind mutex_. The destructor kills and
// reaps a child that Wait has not seen end.
class ChildProcess {
 public:
  // Starts program with args; env adds or replaces variables.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
    int in[2], out[2];
    // If a pipe cannot be made, the constructor returns with pid_ still -1, so started() reports
    // false.
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, in[0] becomes stdin and out[1] becomes both stdout and stderr, so error text
    // is split into the same lines as normal output.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // Without closing in[1] in the child, the child would hold a write end of its own stdin and
    // never see end-of-file on it.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::map<std::string, std::string> variables;
    // Environment entries with no '=' are dropped.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The child never inherits the display variables, but an entry in env can still set them
    // because env is merged afterwards.
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    // A name in env replaces the inherited value. The map gives each name once, so envp is built
    // in name order with no duplicates.
    for (const auto& [name, value] : env) variables[name] = value;
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers point into env_texts and argv_texts, so neither vector may change before
    // posix_spawn returns.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    // argv[0] is the program path itself.
    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    // posix_spawn takes the path as given and does not search PATH. On failure pid_ becomes -1,
    // but the pipes are still set up below.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent closed in[0] and out[1], so reads on out_ see end-of-file once the child and its
    // descendants close the pipe. out_ is then made nonblocking so that Pump's read loop stops
    // instead of blocking.
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }

  // The kill and reap happen only while the child may still run. After Wait has reaped it, the pid
  // may already be in use by another process.
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Loops because write may take only part of the text. It stops silently on the first error or
  // zero-byte write, which can leave the text cut short.
  void Write(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(in_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Reads what has arrived, waiting up to timeout_ms for something.
  void Pump(int timeout_ms) {
    // A timeout_ms of 0 only takes what is already there. A poll timeout or error returns without
    // reading.
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[65536];
    // Reads until read returns 0 or -1, which on this nonblocking descriptor means drained for
    // now, or end-of-file.
    for (;;) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.append(buffer, static_cast<std::size_t>(n));
      std::size_t newline;
      // For example, with "ab" pending and "c\nd\n" read, lines_ gains "abc" and "d" and pending_
      // ends empty. A last line with no newline stays in pending_ and is never returned.
      while ((newline = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
      }
    }
  }

  // Waits (bounded) until a line satisfies pred; true when one does.
  bool WaitForLine(const std::function<bool(const std::string&)>& pred, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // checked marks how many lines pred has already rejected, so each line is tested once per
    // call. Lines read before the call are tested too.
    std::size_t checked = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (; checked < lines_.size(); ++checked)
          if (pred(lines_[checked])) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Pumps in slices of at most 100 ms. A 250 ms timeout gives slices of about 100, 100 and 50
      // ms, each followed by a fresh scan.
      Pump(static_cast<int>(std::min<long>(left.count(), 100)));
    }
  }
  bool WaitForLine(const std::string& exact, int timeout_ms = 10000) {
    return WaitForLine([&](const std::string& line) { return line == exact; }, timeout_ms);
  }
  bool WaitForPrefix(const std::string& prefix, int timeout_ms = 10000) {
    // rfind(prefix, 0) only matches at position 0, so this is a starts-with test.
    return WaitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout_ms);
  }

  std::vector<std::string> lines() {
    // Drains what has arrived, then returns a copy so the caller can read it without the lock.
    Pump(0);
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Waits (bounded) for the process to end; its exit status, or -1.
  int Wait(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this a non-blocking check. It succeeds only once, because the child is
      // reaped here.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A last Pump catches output written just before the exit.
        Pump(0);
        // A normal exit gives its code. Death by a signal gives 128 plus the signal number, so
        // SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Pumping while waiting also keeps the pipe drained, so a child with much output is not
      // stuck on a full pipe.
      Pump(50);
    }
    // -1 on timeout, with exited_ still false, so the destructor kills the child.
    return -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::mutex mutex_;
  std::string pending_;             // guarded by mutex_
  std::vector<std::string> lines_;  // guarded by mutex_
};

// True when a listening socket could bind port now (as the station binds it,
// with SO_REUSEADDR). A port the system lent to some connection as its local
// port stays taken for a while after that connection closes.
inline bool PortBindable(int port) {
  // Any failure to make the socket counts as not bindable.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Binds to every local address on port. Closing right after frees the port again at once.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Waits (bounded) until every port is bindable.
inline bool WaitForFreePorts(const std::vector<int>& ports, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool all = true;
    // The && short-circuits, so after the first port that fails the rest are not probed in that
    // round.
    for (int port : ports) all = all && PortBindable(port);
    if (all) return true;
    // The deadline is checked after a round of probes, so even a timeout of 0 probes once. Rounds
    // are 200 ms apart.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}
