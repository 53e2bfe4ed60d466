// The headless shell on a terminal: the real station on a pseudo-terminal,
// typed at as an operator types. Console lines that arrive while a command is
// being typed are written above the prompt and the typed text is drawn again;
// the history outlives the run.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tavo/line_editor.h"
#include "net/ports.h"
#include "testing/headless_station.h"
#include "testing/station_ports.h"
#include "testing/teq_test_peer.h"
#include "testing/temp_drive.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "tavo --headless" with its standard input and output on a pseudo-terminal.
class TerminalStation {
 public:
  TerminalStation(const std::string& root, int offset) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      for (const auto& [name, value] : test_support::StationEnvironment(root, offset)) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
      }
      ::setenv("TERM", "xterm", 1);
      ::setenv("TAVO_BIT3_SIM", "units=1", 1);
      ::setenv("HOME", root.c_str(), 1);  // no ~/.editrc of the test's user
      const std::string program = test_support::StationProgram();
      ::execl(program.c_str(), program.c_str(), "--headless", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TerminalStation() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Types keys at a prompt just drawn. The editor draws its prompt a moment
  // before it takes the terminal over; keys typed within that moment the
  // terminal itself would echo, as with any libedit program.
  void TypeAtPrompt(const std::string& keys) {
    std::this_thread::sleep_for(300ms);
    Type(keys);
  }

  void Type(const std::string& keys) {
    [[maybe_unused]] const ssize_t written = ::write(master_, keys.data(), keys.size());
  }

  // Reads until the screen text from `from` on holds text; true when it came.
  bool WaitFor(const std::string& text, std::size_t from = 0, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (screen_.find(text, from) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Waits for the station to end (after "exit"), reading what it writes.
  bool WaitForExit(std::chrono::milliseconds timeout = 15s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      WaitFor("\x01never\x01", 0, 100ms);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
    }
    return false;
  }

  const std::string& screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
};

class TerminalShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    offset_ = test_support::FreeStationPortOffset();
    ASSERT_NE(offset_, 0);
  }
  std::string HistoryFile() const { return drive_.path() + tavo::kShellHistoryFile; }

  test_support::TempDrive drive_{"terminal-shell"};
  int offset_ = 0;
};

TEST_F(TerminalShellTest, ConsoleLineWhileTypingIsWrittenAboveThePromptAndTheLineDrawnAgain) {
  TerminalStation station(drive_.path(), offset_);
  ASSERT_TRUE(station.started());
  const std::string serving =
      "Starting Threads for Server on local port #" + std::to_string(net::PortsWithOffset(offset_).zelt);
  ASSERT_TRUE(station.WaitFor(serving)) << station.screen();
  ASSERT_TRUE(station.WaitFor("tavo> ", station.screen().find(serving))) << station.screen();

  station.TypeAtPrompt("vme set addr");
  ASSERT_TRUE(station.WaitFor("tavo> vme set addr")) << station.screen();
  const std::size_t typed = station.screen().find("tavo> vme set addr");

  // A run-control command arrives: the station writes its lines meanwhile.
  TestPeer zelt(net::PortsWithOffset(offset_).zelt);
  ASSERT_EQ(zelt.Send("000042 TrgMgr_Ignore_Brisk"), teq::RESULT_OK);
  ASSERT_TRUE(zelt.WaitFor(1));
  ASSERT_TRUE(station.WaitFor("000042", typed)) << station.screen();
  const std::size_t console = station.screen().find("000042", typed);
  // The typed row was cleared before the console line ...
  EXPECT_NE(station.screen().rfind("\r\033[K", console), std::string::npos);
  EXPECT_GT(station.screen().rfind("\r\033[K", console), typed);
  // ... and the prompt and the typed text come again below it.
  ASSERT_TRUE(station.WaitFor("tavo> vme set addr", console)) << station.screen();

  // What was typed is still the line being edited.
  station.Type("ess 0x10\r");
  EXPECT_TRUE(station.WaitFor("address   0x 0000 0010", console)) << station.screen();
  station.Type("exit\r");
  EXPECT_TRUE(station.WaitForExit());
}

TEST_F(TerminalShellTest, HistoryIsKeptAcrossRuns) {
  {
    TerminalStation first(drive_.path(), offset_);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.WaitFor("tavo> ")) << first.screen();
    first.TypeAtPrompt("vme set address 0x44\r");
    ASSERT_TRUE(first.WaitFor("address   0x 0000 0044")) << first.screen();
    first.Type("exit\r");
    ASSERT_TRUE(first.WaitForExit());
  }
  std::ifstream saved(HistoryFile());
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("address"), std::string::npos) << HistoryFile() << ":\n" << text.str();

  // The address is changed by hand, then the first run's command comes back
  // with Ctrl-P (the previous line: this run's command, the first run's
  // "exit", its "vme set ...") and is run again.
  TerminalStation second(drive_.path(), test_support::FreeStationPortOffset());
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(second.WaitFor("tavo> ")) << second.screen();
  second.TypeAtPrompt("vme set address 0x55\r");
  ASSERT_TRUE(second.WaitFor("address   0x 0000 0055")) << second.screen();
  const std::size_t from = second.screen().find("address   0x 0000 0055");
  ASSERT_TRUE(second.WaitFor("tavo> ", from)) << second.screen();
  second.TypeAtPrompt("\x10\x10\x10");
  ASSERT_TRUE(second.WaitFor("vme set address 0x44", from)) << second.screen();
  second.Type("\r");
  EXPECT_TRUE(second.WaitFor("address   0x 0000 0044", from)) << second.screen();
  second.Type("exit\r");
  EXPECT_TRUE(second.WaitForExit());
}

// While the pager has the terminal ("notes"), console text waits and comes
// out whole, in order, when it is released.
TEST_F(TerminalShellTest, HeldConsoleTextWaitsForTheRelease) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto read_all = [master] {
    std::string text;
    char buffer[256];
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, 200) > 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  };
  {
    tavo::LineEditor editor(slave, slave, HistoryFile(), "tavo> ");
    ASSERT_TRUE(editor.ok());
    editor.WriteConsole("I$before\n");
    EXPECT_NE(read_all().find("I$before"), std::string::npos);
    editor.Hold(true);
    editor.WriteConsole("I$one\n");
    editor.WriteConsole("E$two\n");
    EXPECT_EQ(read_all(), "");
    editor.Hold(false);
    const std::string released = read_all();
    EXPECT_NE(released.find("I$one"), std::string::npos) << released;
    EXPECT_LT(released.find("I$one"), released.find("E$two")) << released;
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
