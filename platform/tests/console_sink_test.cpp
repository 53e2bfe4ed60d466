/*
 * Checks the console sinks: the colour sequences, the terminal and plain descriptor sinks, the
 * capture sink's line splitting and thread safety, the choice OpenSystemConsole makes, and the
 * xterm window sink. Output goes into pipes or ptys and is read back with Drain, so each check
 * reads only after the writer is done. The xterm tests start a private virtual X server, and they
 * count xterm children of this process through /proc to show that a window exists only while its
 * sink lives.
 */
#include "platform/console_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testing/scoped_env.h"

extern char** environ;

namespace {

using platform::Colour;
using Clock = std::chrono::steady_clock;
using test_support::ScopedEnv;

// Everything readable on fd within a short time (the writer has finished).
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  pollfd pfd{fd, POLLIN, 0};
  // Reading ends once no byte arrives for 100 ms, or on end of file or an error, so an empty but
  // open pipe costs one 100 ms wait.
  while (::poll(&pfd, 1, 100) > 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Writes what a coloured writer writes: colour, line, normal colour.
bool WriteColouredLine(platform::ConsoleSink& sink, Colour colour, std::string_view line) {
  // The && chain stops at the first call that fails, so a failed SetColour skips both the text and
  // the reset.
  return sink.SetColour(colour) && sink.Write(line) && sink.SetColour(Colour::Normal);
}

TEST(AnsiColourTest, EachColourHasItsBrightSequenceAndNormalResets) {
  struct Case {
    Colour colour;
    const char* sequence;
  };
  const Case cases[] = {
      {Colour::Normal, "\033[0m"},          {Colour::BrightRed, "\033[91m"},
      {Colour::BrightWhite, "\033[97m"},    {Colour::BrightMagenta, "\033[95m"},
      {Colour::BrightYellow, "\033[93m"},   {Colour::BrightBlue, "\033[94m"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::AnsiColour(c.colour), c.sequence);
}

TEST(FdSinkTest, TerminalSinkColoursAndPlainSinkDoesNot) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto terminal = platform::MakeTerminalSink(fds[1]);
  EXPECT_TRUE(WriteColouredLine(*terminal, Colour::BrightRed, "E$x\n"));
  // The terminal sink passes the colour sequence, the text and the reset through unchanged and in
  // that order.
  EXPECT_EQ(Drain(fds[0]), "\033[91mE$x\n\033[0m");
  EXPECT_TRUE(terminal->SetTitle("Tavo Console"));
  EXPECT_EQ(terminal->Title(), "Tavo Console");
  // Title reports the new text, and the window sees the matching OSC 2 sequence, which ends in
  // BEL.
  EXPECT_EQ(Drain(fds[0]), "\033]2;Tavo Console\a");

  auto plain = platform::MakePlainSink(fds[1]);
  EXPECT_TRUE(WriteColouredLine(*plain, Colour::BrightYellow, "M$y\n"));
  // The plain sink drops both colour calls yet returns true for them, so a coloured writer needs
  // no check of the sink kind.
  EXPECT_EQ(Drain(fds[0]), "M$y\n");

  // A console nobody reads any more: the write fails, the process lives on.
  std::signal(SIGPIPE, SIG_IGN);
  ::close(fds[0]);
  // Because SIGPIPE is ignored, the write to a pipe with no reader becomes an EPIPE error, and
  // both sinks report it as false.
  EXPECT_FALSE(plain->Write("I$lost\n"));
  EXPECT_FALSE(terminal->Write("I$lost\n"));
  ::close(fds[1]);
}

TEST(CaptureSinkTest, KeepsWholeLinesWithTheColourTheyBeganIn) {
  platform::CaptureSink sink;
  EXPECT_TRUE(sink.SetColour(Colour::BrightRed));
  // The third line is left open here, and the later "ree" completes it as "I$three".
  EXPECT_TRUE(sink.Write("E$one\n-$two\nI$th"));
  EXPECT_TRUE(sink.SetColour(Colour::Normal));
  EXPECT_TRUE(sink.Write("ree\n\n"));
  EXPECT_EQ(sink.CurrentColour(), Colour::Normal);

  std::vector<platform::CaptureSink::Line> lines = sink.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"E$one", "-$two", "I$three", ""}));
  EXPECT_EQ(lines[0].colour, Colour::BrightRed);
  EXPECT_EQ(lines[1].colour, Colour::BrightRed);
  EXPECT_EQ(lines[2].colour, Colour::BrightRed);  // began before the colour changed
  EXPECT_EQ(lines[3].colour, Colour::Normal);

  // While FailWrites is on, Write returns false. Clear then empties the captured lines, so only
  // what follows is checked.
  sink.FailWrites(true);
  EXPECT_FALSE(sink.Write("I$dropped\n"));
  sink.FailWrites(false);
  sink.Clear();
  EXPECT_TRUE(sink.Write("I$after\n"));
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"I$after"});
}

TEST(CaptureSinkTest, ManyThreadsWritingWholeLinesLoseNone) {
  platform::CaptureSink sink;
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sink, t] {
      // Each thread writes whole lines in single calls. With 4 threads of 500 lines, exactly 2000
      // lines must come out, none merged or split.
      for (int i = 0; i < kLines; ++i) sink.Write("I$" + std::to_string(t) + "\n");
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sink.Lines().size(), static_cast<size_t>(kThreads * kLines));
}

// Points standard output at another descriptor while it lives.
class ScopedStdout {
 public:
  // saved_ keeps a duplicate of the real stdout. The fflush sends stdio's buffered output to the
  // old target before dup2 swaps the descriptor.
  explicit ScopedStdout(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  // Puts the saved descriptor back on stdout and closes the duplicate. The redirect target itself
  // stays open for the test to close.
  ~ScopedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(OpenSystemConsoleTest, PicksTheTerminalWhenThereIsOneElsePlainLines) {
  // DISPLAY is unset for every case, so only TERM and whether stdout is a terminal vary between
  // them.
  ScopedEnv display("DISPLAY", nullptr);
  struct Case {
    bool terminal;
    const char* term;
    bool coloured;
  };
  const Case cases[] = {
      {true, "xterm", true},
      {true, "dumb", false},  // a terminal that cannot take escape sequences
      {false, "xterm", false},
  };
  for (const Case& c : cases) {
    ScopedEnv term("TERM", c.term);
    int reader = -1;
    int writer = -1;
    if (c.terminal) {
      ASSERT_EQ(::openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
      // Raw mode stops the pty's line discipline from changing bytes (such as '\n' into "\r\n"),
      // so Drain sees exactly what was written.
      termios modes{};
      ::tcgetattr(writer, &modes);
      ::cfmakeraw(&modes);
      ::tcsetattr(writer, TCSANOW, &modes);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      reader = fds[0];
      writer = fds[1];
    }
    {
      // The inner block destroys the sink and restores stdout before Drain reads from the other
      // end.
      ScopedStdout redirect(writer);
      auto sink = platform::OpenSystemConsole();
      ASSERT_NE(sink, nullptr);
      EXPECT_TRUE(WriteColouredLine(*sink, Colour::BrightBlue, "B$z\n"));
    }
    // On failure, the message names the terminal flag and the TERM of the failing case.
    EXPECT_EQ(Drain(reader), c.coloured ? "\033[94mB$z\n\033[0m" : "B$z\n") << c.terminal << c.term;
    ::close(reader);
    ::close(writer);
  }
}

// xterm children of this process, read from /proc.
std::vector<pid_t> XtermPids() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  // When opendir fails, the loop sees no entries and the list comes back empty.
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    // Only entries with numeric names under /proc are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may itself contain ')', so the last ')' ends it, and
    // the state and parent pid follow it.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = text.substr(text.find('(') + 1, close - text.find('(') - 1);
    int ppid = 0;
    char state = 0;
    // Only xterms whose parent is this process and that are not zombies count. A child that has
    // ended but is not yet reaped therefore does not count.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() &&
        comm == "xterm" && state != 'Z')
      pids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  if (proc) ::closedir(proc);
  return pids;
}

int XtermChildren() { return static_cast<int>(XtermPids().size()); }

// An X server of the test's own on a free display number; skipped when none
// can be started.
class XtermTest : public ::testing::Test {
 protected:
  // Skips when either binary is missing. Otherwise it tries 10 display numbers from 70 + pid % 50,
  // so parallel test processes tend to pick different ones, and it passes over any number that
  // already has a socket or lock file.
  void SetUp() override {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xterm", X_OK) != 0)
      GTEST_SKIP() << "Xvfb or xterm not installed";
    for (int display = 70 + ::getpid() % 50, tries = 0; tries < 10; ++display, ++tries) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
      std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
      if (::access(socket.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0) continue;
      if (StartServer(display, socket)) return;
    }
    GTEST_SKIP() << "no X server could be started";
  }
  // server_ stays -1 when SetUp skipped, so only a started server is stopped and reaped.
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  // Starts Xvfb with TCP off and its output sent to /dev/null, then polls every 20 ms for up to 10
  // s until the display socket appears. If the server exits first, false lets SetUp try the next
  // number. If the socket never appears, the server is killed and reaped.
  bool StartServer(int display, const std::string& socket) {
    std::string name = ":" + std::to_string(display);
    const char* argv[] = {"Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;  // display taken meanwhile
      if (::access(socket.c_str(), F_OK) == 0) {
        server_ = pid;
        display_ = name;
        return true;
      }
      ::poll(nullptr, 0, 20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
  }

  // Pid of the running Xvfb, or -1 when none was started.
  pid_t server_ = -1;
  std::string display_;
};

TEST_F(XtermTest, WindowComesUpTakesLinesAndEndsWithTheSink) {
  ScopedEnv display("DISPLAY", display_.c_str());
  auto sink = platform::MakeXtermSink("Tavo Console");
  ASSERT_NE(sink, nullptr);
  EXPECT_NE(sink->Window(), 0u);
  EXPECT_EQ(sink->Title(), "Tavo Console");
  // Exactly one xterm child exists while the sink lives.
  EXPECT_EQ(XtermChildren(), 1);
  for (int i = 0; i < 600; ++i)  // more than the scroll-back holds
    ASSERT_TRUE(WriteColouredLine(*sink, Colour::BrightMagenta, "S$line " + std::to_string(i) + "\n"));
  EXPECT_TRUE(sink->SetTitle("FindWindow Target"));
  EXPECT_EQ(sink->Title(), "FindWindow Target");

  // Destroying the sink must end and reap its xterm, so no xterm child is left, not even a zombie.
  sink.reset();
  EXPECT_EQ(XtermChildren(), 0);
}

TEST_F(XtermTest, AHungWindowCostsTheWritersOneWaitNotOneALine) {
  ScopedEnv display("DISPLAY", display_.c_str());
  auto sink = platform::MakeXtermSink("Tavo Console");
  ASSERT_NE(sink, nullptr);
  std::vector<pid_t> xterms = XtermPids();
  ASSERT_EQ(xterms.size(), 1u);
  ::kill(xterms[0], SIGSTOP);  // the window stops reading

  // Each line is 101 bytes (2 + 98 + 1). Up to 100000 of them is far more than a stopped window
  // can buffer, so some write must run into the timeout.
  const std::string line = "I$" + std::string(98, 'x') + "\n";
  Clock::time_point failed_at{};
  std::chrono::nanoseconds failing_write{};
  for (int i = 0; i < 100000; ++i) {
    Clock::time_point start = Clock::now();
    if (!sink->Write(line)) {
      failed_at = Clock::now();
      failing_write = failed_at - start;
      break;
    }
  }
  ASSERT_NE(failed_at, Clock::time_point{}) << "the pty never filled";
  // The failing write waited out the sink's write timeout: at least 900 ms, and well under 3 s.
  EXPECT_GE(failing_write, std::chrono::milliseconds(900));
  EXPECT_LT(failing_write, std::chrono::milliseconds(3000));
  Clock::time_point start = Clock::now();
  // Once stalled, writes fail without waiting: ten of them must together take under 200 ms.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(sink->Write(line));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));

  ::kill(xterms[0], SIGCONT);  // the window reads again: so do the writes
  // After SIGCONT the window reads again, so writes are retried every 20 ms for up to 10 s until
  // one succeeds.
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  bool written = false;
  while (!written && Clock::now() < deadline) {
    written = sink->Write(line);
    if (!written) ::poll(nullptr, 0, 20);
  }
  EXPECT_TRUE(written);
}

TEST(XtermFailureTest, NoDisplayOrNoXtermGivesNoSinkWithoutHanging) {
  struct Case {
    const char* display;
    const char* path;
  };
  const Case cases[] = {
      {":149", "/usr/bin:/bin"},  // no server there
      {":0", "/nonexistent"},     // no xterm to start
  };
  for (const Case& c : cases) {
    // The first case is skipped when something already serves display 149.
    if (std::string(c.display) == ":149" && ::access("/tmp/.X11-unix/X149", F_OK) == 0) continue;
    ScopedEnv display("DISPLAY", c.display);
    // In the second case, PATH holds no xterm for posix_spawnp to find.
    ScopedEnv path("PATH", c.path);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(platform::MakeXtermSink("Tavo Console"), nullptr) << c.display;
    // Either failure must return within the sink's start limit plus 2 s of slack, and it must
    // leave no xterm child behind.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(platform::kXtermStartMs + 2000));
    EXPECT_EQ(XtermChildren(), 0);
  }
}

}  // namespace
