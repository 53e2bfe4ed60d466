// Start-up and exit of the station: the sequence in process, and the real
// "tavo --headless" on a fresh drive root.
#include "Tavo/main_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "output/log_file.h"
#include "net/ports.h"
#include "output/show.h"
#include "testing/files.h"
#include "testing/headless_station.h"
#include "testing/log_records.h"
#include "testing/station_ports.h"
#include "testing/temp_drive.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::ReadFile;

namespace {

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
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

// The console lines a log file holds: its records (each checked for its
// layout, the file for whole records), a line continued in "_$" records
// joined again.
std::vector<std::string> LoggedLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& text : test_support::LogRecordTexts(log)) {
    if (text.rfind("_$", 0) == 0 && !lines.empty()) lines.back() += text.substr(2);
    else lines.push_back(text);
  }
  return lines;
}

// A console line as its record keeps it: trailing blanks are the padding's.
std::string AsLogged(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// ---------------------------------------------------------------------------
// The sequence, in process, with each later step marking its place.

class StartupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(drive_.made()); }
  void TearDown() override { CloseLogFile(); }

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

  test_support::TempDrive drive_{"tavo-startup"};
  const std::string root_ = drive_.path();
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
    if (!c.exit_lines && !output::LogFilePath().empty()) {
      // Left without the exit lines, so the log was never closed: it holds
      // every console line all the same, as the process may end now.
      std::vector<std::string> expected;
      for (const std::string& line : lines) expected.push_back(AsLogged(line));
      EXPECT_EQ(LoggedLines(ReadFile(output::LogFilePath())), expected);
    }
    CloseLogFile();
  }
}

TEST(StopSignalTest, CtrlCAtThePromptAbortsARunningFileOtherwiseTheStationLeaves) {
  struct Case {
    const char* title;
    int signal;
    bool prompt;        // the shell on a terminal
    bool file_running;  // what the abort step finds
    bool aborted;       // the abort step was asked
    bool stops;         // the session ends
  };
  const Case cases[] = {
      {"Ctrl-C during a file", SIGINT, true, true, true, false},
      {"Ctrl-C at an idle prompt", SIGINT, true, false, true, true},
      {"SIGTERM during a file", SIGTERM, true, true, false, true},
      {"SIGINT without a terminal", SIGINT, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    int aborts = 0;
    int file_stops = 0;
    tavo::MainApp::Options options;
    options.prompt = c.prompt;
    tavo::MainApp::Steps steps;
    steps.abort_command_file = [&] {
      ++aborts;
      return c.file_running;
    };
    steps.stop_command_files = [&] { ++file_stops; };
    tavo::MainApp app(options, steps);
    app.OnStopSignal(c.signal);
    EXPECT_EQ(aborts, c.aborted ? 1 : 0);
    EXPECT_EQ(app.shell().stop_requested(), c.stops);
    // Leaving always stops the files first, so the exit does not wait for one.
    EXPECT_EQ(file_stops, c.stops ? 1 : 0);
  }
}

TEST_F(StartupSequenceTest, NoServerListeningStopsAHeadlessStartButNotTheDialog) {
  for (bool dialogs : {false, true}) {
    capture_.Clear();
    bool session = false;
    tavo::MainApp::Steps steps = MarkingSteps();
    steps.servers_listening = [] { return false; };
    if (dialogs) {
      steps.create_gui_application = [] { return true; };
      steps.run_main_dialog = [&] { return session = true; };
    }
    std::istringstream in("exit\n");
    std::ostringstream out;
    tavo::MainApp::Options options;
    options.headless = !dialogs;
    options.in = &in;
    options.out = &out;
    options.exit_pause_ms = 0;
    tavo::MainApp app(options, steps);
    const int status = app.InitInstance();

    const std::vector<std::string> lines = capture_.Texts();
    const auto error = std::find(lines.begin(), lines.end(), std::string("E$") + tavo::kNoServerLine);
    ASSERT_NE(error, lines.end()) << dialogs;
    EXPECT_EQ(*(error - 1), "I$<zelt server>");  // asked once both servers were made
    if (dialogs) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(session);  // the operator still gets the main dialog
    } else {
      EXPECT_NE(status, 0);
      EXPECT_TRUE(output::LogFilePath().empty());  // the log is closed, no session ran
      EXPECT_EQ(out.str().find("exit"), std::string::npos);
    }
    CloseLogFile();
  }
}

// ---------------------------------------------------------------------------
// The real station.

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

bool HasRecord(const std::vector<std::string>& records, const std::string& line) {
  return std::find(records.begin(), records.end(), line) != records.end();
}

// One "tavo --headless" of the test's own, on the test's drive root (on
// ports of its own unless the test names the offset).
class Station : public ChildProcess {
 public:
  explicit Station(const std::string& drive_root, int port_offset = test_support::FreeStationPortOffset())
      : ChildProcess(test_support::StationProgram(), {"--headless"}, SettingsFor(drive_root, port_offset)) {}

 public:
  static Environment SettingsFor(const std::string& drive_root,
                                 int port_offset = test_support::FreeStationPortOffset()) {
    Environment env = test_support::StationEnvironment(drive_root, port_offset);
    // Filled from the source tree's template when the runner names it.
    const char* source = std::getenv("TAVO_SOURCE_ORVEX");
    env["TAVO_ORVEX_TEMPLATE"] = source != nullptr ? std::optional<std::string>(source) : std::nullopt;
    return env;
  }
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ASSERT_EQ(::access(test_support::StationProgram().c_str(), X_OK), 0) << test_support::StationProgram();
  }

  // The log of version n of today (or of the day after, across midnight).
  fs::path LogPath(const std::string& day, int version) const {
    return fs::path(root_) / "Orvex/Q7_LOG" / ("Tavo_" + day + "_V1_0_F.LOG;" + std::to_string(version));
  }

  test_support::TempDir dir_{"tavo-startup"};
  const std::string root_ = dir_.path();
};

TEST_F(StationTest, ExitEndsTheRunAndASecondStartWritesTheNextLogVersion) {
  std::string first_log;
  for (int version = 1; version <= 2; ++version) {
    std::string day = Today();
    Station station(root_);
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.WaitForExactLine(kBannerLines.back(), kStartBound));
    EXPECT_TRUE(station.WriteStdin("help\nnotes\nexit\n"));
    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(station.WaitForExit(kExitBound));
    auto took = Clock::now() - sent;
    EXPECT_EQ(station.ExitCode(), 0);
    EXPECT_GE(took, std::chrono::milliseconds(1900));  // the pause after the exit lines

    const std::vector<std::string>& lines = station.Lines();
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
    ASSERT_FALSE(log.empty());
    // Each record checked for its layout: the line padded, "%%", the time stamp, "\n".
    const std::vector<std::string> records = test_support::LogRecordTexts(log);
    for (const std::string& line : kBannerLines) EXPECT_TRUE(HasRecord(records, line)) << line;
    EXPECT_TRUE(HasRecord(records, kExitLines[1]));
    EXPECT_FALSE(HasRecord(records, kExitLines[2]));  // written after the log was closed
    if (version == 1) first_log = log;
    else EXPECT_EQ(ReadFile(LogPath(day, 1).string()), first_log);  // the first run's log is kept
  }
}

TEST_F(StationTest, LogAndLogTailAnswerFromTheRunningStation) {
  std::string day = Today();
  Station station(root_);
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.WaitForExactLine(kBannerLines.back(), kStartBound));
  EXPECT_TRUE(station.WriteStdin("log\nlog tail 3\nexit\n"));
  ASSERT_TRUE(station.WaitForExit(kExitBound));
  EXPECT_EQ(station.ExitCode(), 0);

  const std::vector<std::string>& lines = station.Lines();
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
  const Case cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, false}};
  for (const Case& c : cases) {
    Station station(root_);
    ASSERT_TRUE(station.started());
    if (c.close_input_first) station.CloseStdin();
    ASSERT_TRUE(station.WaitForExactLine(kBannerLines.back(), kStartBound));
    if (c.close_input_first) {
      // Real time is the point here: the station must still be up a while
      // after its input has ended.
      EXPECT_FALSE(station.WaitForExit(std::chrono::milliseconds(700)));
      ASSERT_TRUE(station.running());
    }
    station.Signal(c.signal);
    ASSERT_TRUE(station.WaitForExit(kExitBound)) << c.signal;
    EXPECT_EQ(station.ExitCode(), 0);
    ExpectBanner(station.Lines());
    ExpectExitLinesLast(station.Lines());
  }
}

// However the station ends, its log holds every console line it wrote, in
// whole records: the records are written as the lines are made.
TEST_F(StationTest, TheLogHoldsEveryConsoleLineHoweverTheStationEnds) {
  struct Case {
    int signal;
    bool exit_lines;
  };
  const Case cases[] = {{SIGKILL, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    const std::string day = Today();
    Station station(root_);
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.WaitForExactLine(kBannerLines.back(), kStartBound));
    std::string reads;
    for (int i = 0; i < 300; ++i) reads += "vme read\n";
    ASSERT_TRUE(station.WriteStdin(reads));
    // Ended in the middle of the reads.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(station.WaitForLine(" Read  :", kStartBound)) << i;
    station.Signal(c.signal);
    ASSERT_TRUE(station.WaitForExit(kExitBound)) << c.signal;

    std::vector<std::string> console;
    for (const std::string& line : station.Lines()) {
      // The tagged lines are the console's; the others are the shell's answers.
      if (line.size() >= 2 && line[1] == '$' && std::string("IEWSMB-").find(line[0]) != std::string::npos)
        console.push_back(AsLogged(line));
    }
    if (c.exit_lines) {
      ExpectExitLinesLast(station.Lines());
      console.pop_back();  // "LogFile Closed" comes after the log is closed
    }
    fs::path log_path = LogPath(day, 1);
    if (!fs::exists(log_path)) log_path = LogPath(Today(), 1);
    const std::vector<std::string> logged = LoggedLines(ReadFile(log_path));
    ASSERT_GE(logged.size(), console.size()) << c.signal;
    // After the signal the station may have logged lines it never showed.
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + console.size()), console)
        << c.signal;
    fs::remove(log_path);
  }
}

// Started with standard output closed, the station does not take the log for
// its console: the log holds records only.
TEST_F(StationTest, StartedWithoutStandardOutputTheLogHoldsRecordsOnly) {
  const std::string day = Today();
  ChildProcess station("/bin/sh", {"-c", "exec \"$0\" --headless >&-", test_support::StationProgram()},
                       Station::SettingsFor(root_));
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.WriteStdin("vme read\nexit\n"));
  ASSERT_TRUE(station.WaitForExit(kStartBound + kExitBound));
  EXPECT_EQ(station.ExitCode(), 0);
  fs::path log_path = LogPath(day, 1);
  if (!fs::exists(log_path)) log_path = LogPath(Today(), 1);
  const std::string log = ReadFile(log_path);
  EXPECT_EQ(log.size() % output::log_format::kRecordSize, 0u) << log;
  const std::vector<std::string> logged = LoggedLines(log);
  for (const std::string& line : kBannerLines)
    EXPECT_NE(std::find(logged.begin(), logged.end(), AsLogged(line)), logged.end()) << line;
  EXPECT_NE(std::find(logged.begin(), logged.end(), kExitLines[1]), logged.end());
}

// Another program listening on a port of the station, as a second station on
// the host does.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 5) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST_F(StationTest, APortThatIsTakenIsAnErrorAndNoPortAtAllStopsTheStart) {
  const int offset = test_support::FreeStationPortOffset();
  ASSERT_NE(offset, 0);
  const int zelt = net::kZeltPort + offset;
  const int console = net::kRemoteConsolePort + offset;
  const std::string taken = " is NOT listening: Address already in use";
  {
    // Only the run-control port is taken: the error names it, the station
    // serves its remote console and runs on.
    PortHolder holder(zelt);
    ASSERT_TRUE(holder.held());
    Station station(root_, offset);
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.WaitForExactLine(kBannerLines.back(), kStartBound));
    EXPECT_TRUE(station.WaitForExactLine("E$Server on local port #" + std::to_string(zelt) + taken, kStartBound));
    EXPECT_TRUE(station.WriteStdin("exit\n"));
    ASSERT_TRUE(station.WaitForExit(kExitBound));
    EXPECT_EQ(station.ExitCode(), 0);
    const auto& lines = station.Lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), std::string("E$") + tavo::kNoServerLine), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(),
                        "E$Server on local port #" + std::to_string(console) + taken),
              lines.end());
  }
  {
    // Both ports taken: nothing can reach it, a headless station stops.
    PortHolder zelt_holder(zelt);
    PortHolder console_holder(console);
    ASSERT_TRUE(zelt_holder.held() && console_holder.held());
    Station station(root_, offset);
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.WaitForExit(kExitBound));
    EXPECT_NE(station.ExitCode(), 0);
    const auto& lines = station.Lines();
    for (int port : {console, zelt})
      EXPECT_NE(std::find(lines.begin(), lines.end(), "E$Server on local port #" + std::to_string(port) + taken),
                lines.end())
          << port;
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("E$") + tavo::kNoServerLine), lines.end());
  }
}

TEST_F(StationTest, ExitSignalsEndAFileThatSleepsForWeeks) {
  // -1 is read as 4294967295 ms; the exit must not wait for it.
  { std::ofstream(fs::path(root_) / "weeks.vio") << "Read_VME: 0x10\nMilliSecond_Sleep: -1\nRead_VME: 0x10\n"; }
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Station station(root_);
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.WaitForExactLine(kBannerLines.back(), kStartBound));
    EXPECT_TRUE(station.WriteStdin("vme exec \\weeks.vio\n"));
    ASSERT_TRUE(station.WaitForLine("%% VME IO Command  File : \\weeks.vio", kStartBound));
    // In the sleep, not before it.
    EXPECT_FALSE(station.WaitForExit(std::chrono::milliseconds(500)));
    station.Signal(signal);
    ASSERT_TRUE(station.WaitForExit(kExitBound));
    EXPECT_EQ(station.ExitCode(), 0);
    const std::vector<std::string>& lines = station.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E$_ Command File Aborted at Line #3"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E$%%Abort after Executing   1 IO Commands"),
              lines.end());
    ExpectExitLinesLast(lines);
  }
}

}  // namespace
