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
#include <unistd.h>
#include <vector>

#include "output/log_file.h"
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

// One "tavo --headless" of the test's own, on the test's drive root.
class Station : public ChildProcess {
 public:
  explicit Station(const std::string& drive_root)
      : ChildProcess(test_support::StationProgram(), {"--headless"}, SettingsFor(drive_root)) {}

 private:
  static Environment SettingsFor(const std::string& drive_root) {
    Environment env =
        test_support::StationEnvironment(drive_root, test_support::FreeStationPortOffset());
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
  const Case cases[] = {{SIGTERM, false}, {SIGINT, true}};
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
