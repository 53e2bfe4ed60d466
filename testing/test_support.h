// Test helpers for the tests that run programs or talk TEQ: a child process
// with its standard output read line by line, a port that refuses, and a
// small TEQ server on an ephemeral port that records what it receives and
// can talk to its peer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "teq/callback.h"
#include "teq/connection_handle.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "teq/sock_acceptor.h"

extern char** environ;

namespace test_support {

using Clock = std::chrono::steady_clock;

// Path of a program of the build tree ("tools/teq-send"): below the
// TAVO_TEST_BIN_DIR that the test runner sets, else below the build tree this
// test program sits in (one folder down, as every module's tests do).
inline std::string BuildProgram(const std::string& relative) {
  if (const char* dir = std::getenv("TAVO_TEST_BIN_DIR")) return std::string(dir) + "/" + relative;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string top = ec ? std::string(".") : self.parent_path().parent_path().string();
  return top + "/" + relative;
}

// A program run with its standard input and output on pipes of ours; its
// standard error goes to the test's. Killed and reaped on destruction.
// Not thread safe: one test thread drives it.
class ChildProcess {
 public:
  // Variables the child gets over those of the test: a value sets one,
  // std::nullopt removes it.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts program with args (argv[0] is program) and the test's environment
  // changed by env; started() tells whether it could.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const Environment& env = {}) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (value) env_text.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
  }

  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the program could be started.
  bool started() const { return pid_ > 0; }
  // The child's process id (-1 when it could not be started).
  pid_t pid() const { return pid_; }

  // True while the child has not ended; reaps it (without waiting) when it has.
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = status;
    return false;
  }

  // Writes all of text to the child's standard input; false when it could
  // not (input closed, or the child no longer reads).
  bool WriteStdin(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
      if (stdin_fd_ < 0) return false;
      const ssize_t n = ::write(stdin_fd_, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Closes the child's standard input: it reads the end of its input.
  void CloseStdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
  }

  // Waits up to timeout for a line of standard output that contains text;
  // returns it. Lines before it are kept in Lines(); the next wait looks at
  // the lines after it.
  std::optional<std::string> WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitForLineWhere([&](const std::string& line) { return line.find(text) != std::string::npos; },
                            timeout);
  }

  // WaitForLine for a line equal to line; true when it came.
  bool WaitForExactLine(const std::string& line, std::chrono::milliseconds timeout) {
    return WaitForLineWhere([&](const std::string& seen) { return seen == line; }, timeout).has_value();
  }

  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }

  // Reads standard output to its end and waits for the child to end, both
  // within timeout; true when it ended. A child still running then lives on.
  bool WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
    while (running()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_.has_value();
  }

  // The exit status of a child that has ended by exit(); -1 when a signal
  // ended it or it has not ended (as far as running() or the waits saw).
  int ExitCode() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }

  // Reads standard output to its end (up to timeout) and waits for the exit.
  // The exit status, or -1 when the program did not end in time (it is then
  // killed) or was ended by a signal.
  int Wait(std::chrono::milliseconds timeout) {
    if (!WaitForExit(timeout) && running()) {
      int status = 0;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status_ = status;
      return -1;
    }
    return ExitCode();
  }

  // Sends signal to the child while it runs.
  void Signal(int signal) {
    if (running()) ::kill(pid_, signal);
  }

 private:
  // Waits up to timeout for a line after the last one found that pred
  // accepts; returns it.
  std::optional<std::string> WaitForLineWhere(const std::function<bool(const std::string&)>& pred,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (; scanned_ < lines_.size(); ++scanned_)
        if (pred(lines_[scanned_])) return lines_[scanned_++];
      if (!ReadSome(deadline)) return std::nullopt;
    }
  }

  // Reads what is there (waiting up to the deadline); false at end of output
  // or when the deadline passed.
  bool ReadSome(Clock::time_point deadline) {
    if (stdout_fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{stdout_fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(stdout_fd_);
      stdout_fd_ = -1;
      if (!pending_.empty()) lines_.push_back(pending_);
      pending_.clear();
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> status_;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t scanned_ = 0;
};

// A TCP port that refuses connections: bound, never listening, held while
// the object lives so that nobody else takes it.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TEQ server on an ephemeral port (or a given one) that records the string
// messages it receives and answers each with what on_string returns (no
// answer when it returns nothing). Thread safe.
class TestTeqServer {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string&)>;

  explicit TestTeqServer(int port = 0, Answer answer = {}) : answer_(std::move(answer)), acceptor_(port) {
    // Callbacks on a processor thread of its own, as the station's servers do.
    acceptor_.set_processor(10, 1.0);
    acceptor_.set_recver(1.0);
    acceptor_.insert_cb(0, teq::Call_Mem_Fun_ID<TestTeqServer>(this, &TestTeqServer::OnMessage));
    started_ = acceptor_.start(1.0);
  }

  bool started() const { return started_; }
  int port() { return acceptor_.port(); }

  std::vector<std::string> Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  // Waits up to timeout until count string messages have come.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  }

  // Waits until count connections have made their handshake.
  bool WaitForStarts(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return starts_ >= count; });
  }

  // Sends text to the connection of the latest string message; the send
  // result (-5 when there is none).
  int SendToPeer(const std::string& text) {
    teq::Connection_Handle peer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      peer = peer_;
    }
    return peer.send_now(teq::String_Message(text), 2.0);
  }

 private:
  void OnMessage(teq::IPC_Message message) {
    if (message.id() == teq::CONN_START_ID || message.id() == teq::CONN_RECONNECTED_ID) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++starts_;
      changed_.notify_all();
      return;
    }
    if (message.id() != teq::STRING_MESSAGE_ID) return;
    const std::string text = teq::String_Message(message).text();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(text);
      peer_ = message.connection();
      changed_.notify_all();
    }
    if (!answer_) return;
    if (auto reply = answer_(text)) message.reply(teq::String_Message(*reply), 2.0);
  }

  const Answer answer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;  // guarded by mutex_
  teq::Connection_Handle peer_;        // guarded by mutex_
  int starts_ = 0;                     // guarded by mutex_
  bool started_ = false;
  teq::SOCK_Acceptor acceptor_;  // last: stopped before the members above go
};

}  // namespace test_support
