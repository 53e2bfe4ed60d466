// The trace stream may be changed while other threads write trace lines: library threads and
// plain std::threads of the application sending through a connector. Once set_debug() has
// returned, the previous stream is no longer written and may be destroyed. A line written
// into a destroyed stream corrupts the heap, so each round runs in a child process, where
// the fault shows as a signal (often an abort from malloc at teardown) instead of ending
// the test run.
#include "teq/debug.h"
#include "teq/ipc_message.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace teq {
namespace {

// Captures the trace into a new string stream, then a newer one, destroying each one as soon
// as the next is set, for about the given time.
void swap_trace_streams(int level, std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  auto* current = new std::ostringstream;
  set_debug(level, *current, true, true);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto* next = new std::ostringstream;
    set_debug(level, *next, true, true);
    delete current;
    current = next;
  }
  set_debug(level, std::cout, false, false);
  delete current;
}

// Runs round() in child processes (standard output discarded); returns how the failed
// ones ended, empty when every child exited with 0.
std::string run_rounds(int rounds, const std::function<void()>& round) {
  std::string failures;
  for (int i = 0; i < rounds; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      round();
      std::exit(0);  // with the process's teardown, where a corrupted heap is often found
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
    if (WIFSIGNALED(status))
      failures += " round " + std::to_string(i) + ": signal " + std::to_string(WTERMSIG(status)) + ";";
    else if (WEXITSTATUS(status) != 0)
      failures += " round " + std::to_string(i) + ": exit " + std::to_string(WEXITSTATUS(status)) + ";";
  }
  return failures;
}

int rounds_from_environment(int normal) {
  const char* env = std::getenv("TEQ_TRACE_ROUNDS");
  return env ? std::atoi(env) : normal;
}

// std::threads flood string messages through SOCK_Auto_Connectors at a server that is stopped
// under them, with traffic traces on, while the trace capture moves from stream to stream.
TEST(TraceThreads, StreamChangesWhileClientThreadsFloodAClosingServer) {
  std::string failures = run_rounds(rounds_from_environment(20), [] {
    SOCK_Acceptor server(0);
    if (!server.start(0.05)) std::_Exit(3);
    const int port = server.port();
    std::atomic<bool> running{true};
    std::vector<std::thread> clients;
    for (int k = 0; k < 2; ++k)
      clients.emplace_back([&] {
        SOCK_Auto_Connector connector(port, "127.0.0.1", 0.01);
        const std::string text(200, 'x');
        while (running.load()) connector.send(String_Message(text), 0.01);
      });
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      server.stop();
    });
    swap_trace_streams(TRACE_TRAFFIC, std::chrono::milliseconds(60));
    running = false;
    for (auto& c : clients) c.join();
    closer.join();
  });
  EXPECT_EQ(failures, "");
}

// The same with nothing but trace lines: several std::threads write while the stream changes.
TEST(TraceThreads, StreamChangesWhilePlainThreadsWrite) {
  std::string failures = run_rounds(rounds_from_environment(20), [] {
    std::atomic<bool> running{true};
    std::vector<std::thread> writers;
    for (int k = 0; k < 3; ++k)
      writers.emplace_back([&running, k] {
        while (running.load()) {
          TEQ_TRACE("Writer::loop()");
          TEQ_DEBUG(TRACE_LIFECYCLE, "line %d", k);
        }
      });
    swap_trace_streams(TRACE_LIFECYCLE, std::chrono::milliseconds(40));
    running = false;
    for (auto& w : writers) w.join();
  });
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace teq
