// Start-up and exit of the station: the sequence in process, and the real
// "tavo --headless" on a fresh drive root.
#include "Tavo/main_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "output/log_file.h"
#include "output/show.h"
#include "platform/drive.h"
#include "testing/station_ports.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "tavo-startup-XXXXXX").string();
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<std::string> kBannerLines = {
    "I$------------------ Tavo Software -------------",
    "I$",
    "I$VME R/W Access Mode: Individual Calls to Bit3 API",
    "I$Hardware Configuration: Quarn Trigger",
};
const std::vector<std::string> kExitLines = {
    "I$",
    "I$-------------------- Exit -------------------",
    "I$LogFile Closed",
};

// ---------------------------------------------------------------------------
// The sequence, in process, with each later step marking its place.

class StartupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    platform::SetDriveRoot(root_);
  }
  void TearDown() override {
    CloseLogFile();
    platform::SetDriveRoot("");
    fs::remove_all(root_);
  }

  tavo::MainApp::Steps MarkingSteps() {
    tavo::MainApp::Steps steps;
    steps.create_l2trigger = [] { ShowText("<crates>"); };
    steps.create_remote_console = [] { ShowText("<remote console>"); };
    steps.create_zelt_server = [] { ShowText("<zelt server>"); };
    steps.add_shell_commands = [](tavo::OperatorShell& shell) {
      shell.Add("mark", "", [](const std::vector<std::string>&, std::ostream&) { return ShowText("<shell>"); });
    };
    return steps;
  }

  std::string root_;
  output::ScopedCapture capture_;
};

TEST_F(StartupSequenceTest, StepsRunInOrderAndExitClosesTheLog) {
  std::istringstream in("mark\nexit\nmark\n");
  std::ostringstream out;
  tavo::MainApp::Options options;
  options.in = &in;
  options.out = &out;
  options.exit_pause_ms = 0;
  tavo::MainApp app(options, MarkingSteps());
  EXPECT_EQ(app.InitInstance(), 0);

  std::vector<std::string> lines = capture_.Texts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("I$%% Log File opened <", 0), 0u) << lines[0];
  std::vector<std::string> expected(lines.begin(), lines.begin() + 1);
  expected.insert(expected.end(), kBannerLines.begin(), kBannerLines.end());
  for (const char* line : {"I$<crates>", "I$", "I$<remote console>", "I$<zelt server>", "I$<shell>"})
    expected.push_back(line);
  expected.insert(expected.end(), kExitLines.begin(), kExitLines.end());
  EXPECT_EQ(lines, expected);

  for (const auto& assignment : tavo::kEnvironment) {
    const char* value = std::getenv(assignment[0]);
    ASSERT_NE(value, nullptr) << assignment[0];
    EXPECT_STREQ(value, assignment[1]);
  }
  EXPECT_TRUE(fs::exists(fs::path(root_) / "Orvex/Doc/000_Tavo_Release_Notes.Txt"));
  EXPECT_TRUE(output::LogFilePath().empty());  // closed
}

TEST_F(StartupSequenceTest, TheMainDialogDecidesWhetherTheExitLinesAreWritten) {
  struct Case {
    bool toolkit_up;     // the toolkit's application could be made
    bool dialog_ok;      // the dialog ended by Exit
    bool dialog_ran;
    bool exit_lines;
  };
  const Case cases[] = {
      {true, true, true, true},
      {true, false, true, false},  // Escape or the close box: no exit lines
      {false, true, false, true},  // no toolkit: the shell instead, left by "exit"
  };
  for (const Case& c : cases) {
    capture_.Clear();
    tavo::MainApp* running = nullptr;
    size_t lines_before_toolkit = 99;
    bool dialog_ran = false;
    bool dialog_ended = false;
    tavo::MainApp::Steps steps;
    steps.create_gui_application = [&] {
      lines_before_toolkit = capture_.Texts().size();
      return c.toolkit_up;
    };
    steps.run_main_dialog = [&] {
      dialog_ran = true;
      running->RequestStop();  // as the signal thread does at SIGTERM
      return c.dialog_ok;
    };
    steps.end_main_dialog = [&] { dialog_ended = true; };
    std::istringstream in("exit\n");
    std::ostringstream out;
    tavo::MainApp::Options options;
    options.headless = false;
    options.in = &in;
    options.out = &out;
    options.exit_pause_ms = 0;
    tavo::MainApp app(options, steps);
    running = &app;
    app.InitInstance();

    EXPECT_EQ(lines_before_toolkit, 0u);  // before the console's first line
    EXPECT_EQ(dialog_ran, c.dialog_ran);
    EXPECT_EQ(dialog_ended, c.dialog_ran);
    std::vector<std::string> lines = capture_.Texts();
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail == kExitLines, c.exit_lines) << c.dialog_ok;
    EXPECT_EQ(output::LogFilePath().empty(), c.exit_lines);
    CloseLogFile();
  }
}

// ---------------------------------------------------------------------------
// The real station.

std::string StationBinary() {
  if (const char* dir = std::getenv("TAVO_TEST_BIN_DIR")) return std::string(dir) + "/Tavo/tavo";
  // Run by hand: the station is built beside this test.
  return (fs::read_symlink("/proc/self/exe").parent_path() / "tavo").string();
}

// One "tavo --headless" with pipes on its standard input and output.
class Station {
 public:
  explicit Station(const std::string& drive_root) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      // No display (no window of its own) and the test's own drive root.
      if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          text.rfind("TAVO_DRIVE_ROOT=", 0) == 0 || text.rfind("TAVO_ORVEX_TEMPLATE=", 0) == 0 ||
          text.rfind("TAVO_PORT_OFFSET=", 0) == 0)
        continue;
      env.push_back(text);
    }
    env.push_back("TAVO_DRIVE_ROOT=" + drive_root);
    // Ports of its own: no connection of another process lands on it.
    env.push_back("TAVO_PORT_OFFSET=" + std::to_string(test_support::FreeStationPortOffset()));
    if (const char* source = std::getenv("TAVO_SOURCE_ORVEX")) env.push_back(std::string("TAVO_ORVEX_TEMPLATE=") + source);
    std::vector<char*> envp;
    for (std::string& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string binary = StationBinary();
    std::string headless = "--headless";
    char* argv[] = {binary.data(), headless.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~Station() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }

  void Send(const std::string& text) {
    ssize_t written = ::write(input_, text.data(), text.size());
    EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  // Reads output until a line equal to line has come, at most bound.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds bound) {
    Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
      for (const std::string& seen : lines_)
        if (seen == line) return true;
      if (!ReadSome(deadline)) return false;
    }
  }

  // Waits for the process to end, at most bound; reads the rest of its output.
  bool WaitForExit(std::chrono::milliseconds bound, int* status) {
    Clock::time_point deadline = Clock::now() + bound;
    while (ReadSome(deadline)) {
    }
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, status, WNOHANG) == pid_) {
        exited_ = true;
        return true;
      }
      ::poll(nullptr, 0, 10);
    }
    return false;
  }

  bool Running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // Reads what is there; false at end of output or at the deadline.
  bool ReadSome(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{output_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) return false;
    partial_.append(buffer, static_cast<size_t>(n));
    for (size_t newline; (newline = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, newline));
      partial_.erase(0, newline + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int input_ = -1;
  int output_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

constexpr std::chrono::milliseconds kStartBound{20000};
constexpr std::chrono::milliseconds kExitBound{15000};

// The lines must hold the banner, in order and together.
void ExpectBanner(const std::vector<std::string>& lines) {
  auto first = std::find(lines.begin(), lines.end(), kBannerLines[0]);
  ASSERT_NE(first, lines.end());
  ASSERT_GE(lines.end() - first, static_cast<long>(kBannerLines.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + kBannerLines.size()), kBannerLines);
}

void ExpectExitLinesLast(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), kExitLines.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - kExitLines.size(), lines.end()), kExitLines);
}

// Every record 133 bytes: the line padded to 106, "%%", the time stamp, "\n".
void ExpectRecords(const std::string& log) {
  static const std::regex stamp(R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d\.\d{3})");
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.size() % 133, 0u);
  for (size_t at = 0; at < log.size(); at += 133) {
    std::string record = log.substr(at, 133);
    EXPECT_EQ(record.substr(106, 2), "%%") << record;
    EXPECT_TRUE(std::regex_match(record.substr(108, 24), stamp)) << record;
    EXPECT_EQ(record[132], '\n') << record;
  }
}

bool HasRecord(const std::string& log, const std::string& line) {
  std::string padded = line + std::string(106 - line.size(), ' ') + "%%";
  for (size_t at = 0; at + 133 <= log.size(); at += 133)
    if (log.compare(at, 108, padded) == 0) return true;
  return false;
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(::access(StationBinary().c_str(), X_OK), 0) << StationBinary();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The log of version n of today (or of the day after, across midnight).
  fs::path LogPath(const std::string& day, int version) const {
    return fs::path(root_) / "Orvex/Q7_LOG" / ("Tavo_" + day + "_V1_0_F.LOG;" + std::to_string(version));
  }

  std::string root_;
};

TEST_F(StationTest, ExitEndsTheRunAndASecondStartWritesTheNextLogVersion) {
  std::string first_log;
  for (int version = 1; version <= 2; ++version) {
    std::string day = Today();
    Station station(root_);
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.WaitForLine(kBannerLines.back(), kStartBound));
    station.Send("help\nnotes\nexit\n");
    Clock::time_point sent = Clock::now();
    int status = -1;
    ASSERT_TRUE(station.WaitForExit(kExitBound, &status));
    auto took = Clock::now() - sent;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(took, std::chrono::milliseconds(1900));  // the pause after the exit lines

    const std::vector<std::string>& lines = station.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("I$%% Log File opened <", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("_V1_0_F.LOG;" + std::to_string(version) + ">"), std::string::npos) << lines[0];
    ExpectBanner(lines);
    ExpectExitLinesLast(lines);
    // "help" answered, "notes" printed the release notes (no terminal to page on).
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "exit                 leave the station, as the Exit button does"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Tavo Software  V1_0_F  -  Release Notes"), lines.end());

    fs::path log_path = LogPath(day, version);
    if (!fs::exists(log_path)) log_path = LogPath(Today(), version);
    ASSERT_TRUE(fs::exists(log_path)) << log_path;
    std::string log = ReadFile(log_path);
    ExpectRecords(log);
    for (const std::string& line : kBannerLines) EXPECT_TRUE(HasRecord(log, line)) << line;
    EXPECT_TRUE(HasRecord(log, kExitLines[1]));
    EXPECT_FALSE(HasRecord(log, kExitLines[2]));  // written after the log was closed
    if (version == 1) first_log = log;
    else EXPECT_EQ(ReadFile(LogPath(day, 1).string()), first_log);  // the first run's log is kept
  }
}

TEST_F(StationTest, LogAndLogTailAnswerFromTheRunningStation) {
  std::string day = Today();
  Station station(root_);
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.WaitForLine(kBannerLines.back(), kStartBound));
  station.Send("log\nlog tail 3\nexit\n");
  int status = -1;
  ASSERT_TRUE(station.WaitForExit(kExitBound, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<std::string>& lines = station.lines();
  fs::path log_path = LogPath(day, 1);
  if (!fs::exists(log_path)) log_path = LogPath(Today(), 1);
  auto path_line = std::find(lines.begin(), lines.end(), log_path.string());
  ASSERT_NE(path_line, lines.end()) << log_path;
  ASSERT_GE(lines.end() - path_line, 4);
  // Then the last three lines of the log, each after its stamp: console
  // lines the station wrote before the command, in their order (a line of
  // another kind may stand between them on standard output).
  static const std::regex stamped(
      R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d\.\d{3}  ([A-Z-]\$.*))");
  auto console = lines.begin();
  for (auto line = path_line + 1; line != path_line + 4; ++line) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*line, match, stamped)) << *line;
    console = std::find(console, path_line, match[2].str());
    if (console == path_line) {
      ADD_FAILURE() << "<" << match[2].str() << "> is not among the console lines before it, in order";
      for (const std::string& text : lines) std::fprintf(stderr, "station| %s\n", text.c_str());
      break;
    }
    ++console;
  }
}

TEST_F(StationTest, SignalsLeaveThroughTheExitSequence) {
  struct Case {
    int signal;
    bool close_input_first;  // the end of input alone must not end the run
  };
  const Case cases[] = {{SIGTERM, false}, {SIGINT, true}};
  for (const Case& c : cases) {
    Station station(root_);
    ASSERT_TRUE(station.started());
    if (c.close_input_first) station.CloseInput();
    ASSERT_TRUE(station.WaitForLine(kBannerLines.back(), kStartBound));
    if (c.close_input_first) {
      // Real time is the point here: the station must still be up a while
      // after its input has ended.
      int status = 0;
      EXPECT_FALSE(station.WaitForExit(std::chrono::milliseconds(700), &status));
      ASSERT_TRUE(station.Running());
    }
    station.Signal(c.signal);
    int status = -1;
    ASSERT_TRUE(station.WaitForExit(kExitBound, &status)) << c.signal;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectBanner(station.lines());
    ExpectExitLinesLast(station.lines());
  }
}

}  // namespace
