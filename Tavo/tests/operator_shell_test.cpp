/*
 * Tests the operator shell: how a line is split into words, how RunLine hands those words to
 * commands registered with Add, and how Run reads input one line at a time until "exit" or a stop
 * request. Command words match in any case. Unknown commands and surplus words are refused with
 * result 1. The ShellTest fixture adds an "echo" command that records its words, so a test can see
 * which commands really ran. The last tests check the built-in "notes" command, which finds the
 * release notes through DOC, and the station's "log" command, which reports the open log and its
 * last lines.
 */
#include "Tavo/operator_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Tavo/station.h"
#include "output/log_file.h"
#include "output/log_shell.h"
#include "output/show.h"
#include "platform/drive.h"
#include "platform/file_ui.h"
#include "testing/log_drive.h"
#include "testing/recording_viewer.h"
#include "testing/scoped_env.h"
#include "testing/temp_drive.h"

namespace fs = std::filesystem;

namespace {

using tavo::OperatorShell;
using test_support::RecordingViewer;

TEST(OperatorShellSplitTest, BlanksSeparateAndQuotesGroup) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  // Blanks and tabs separate words, and quotes group words and are dropped. An empty quoted pair
  // gives an empty word. Quotes inside a word join the text around them, so "a\"b c\"d" gives "ab
  // cd". A trailing carriage return is dropped, an unclosed quote runs to the end of the line, and
  // backslashes and percent signs are kept as they are.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"help", {"help"}},
      {"  vme   set\taddress 0x100  ", {"vme", "set", "address", "0x100"}},
      {"self send \"L2Script Delta\"", {"self", "send", "L2Script Delta"}},
      {"self send \"\"", {"self", "send", ""}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"vme exec %CONFIG%\\x.vio\r", {"vme", "exec", "%CONFIG%\\x.vio"}},
      {"self send \"open to the end", {"self", "send", "open to the end"}},
  };
  for (const Case& c : cases) EXPECT_EQ(OperatorShell::Split(c.line), c.words) << c.line;
}

// A shell with an "echo" command that records its arguments.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_.Add("echo", "echo WORDS           says the words again",
               [this](const std::vector<std::string>& args, std::ostream& out) {
                 std::string said;
                 // Joins the words after the command name with single blanks, so echo a "b c"
                 // records "a b c", because Split has already removed the quotes.
                 for (size_t i = 1; i < args.size(); ++i) said += (i > 1 ? " " : "") + args[i];
                 said_.push_back(said);
                 out << said << '\n';
                 // Returning 1 for the word "fail" lets a test check that RunLine passes on the
                 // command's own result.
                 return said == "fail" ? 1 : 0;
               });
  }
  OperatorShell shell_;
  std::vector<std::string> said_;
};

TEST_F(ShellTest, RunLineFindsTheCommandInAnyCaseAndRefusesUnknownOnes) {
  struct Case {
    std::string line;
    int result;
    std::string output;
  };
  // Empty and blank lines do nothing and return 0. The refusal of an unknown command quotes the
  // word as the operator typed it.
  const Case cases[] = {
      {"", 0, ""},
      {"   ", 0, ""},
      {"echo a \"b c\"", 0, "a b c\n"},
      {"ECHO x", 0, "x\n"},
      {"echo fail", 1, "fail\n"},
      {"bogus 1 2", 1, "Unknown command <bogus>: \"help\" lists the commands\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(shell_.RunLine(c.line, out), c.result) << c.line;
    EXPECT_EQ(out.str(), c.output) << c.line;
  }
  EXPECT_FALSE(shell_.exit_requested());
  std::ostringstream out;
  // "Exit" in mixed case still reaches the built-in exit. It only sets the flag, and RunLine
  // returns 0.
  EXPECT_EQ(shell_.RunLine("Exit", out), 0);
  EXPECT_TRUE(shell_.exit_requested());
}

// One rule for every command: words beyond what it takes are refused with a
// line naming the first of them, and the command does nothing.
TEST_F(ShellTest, ExtraWordsAreRefusedByEveryCommand) {
  for (const char* line : {"exit now", "EXIT now", "help me", "notes please"}) {
    std::ostringstream out;
    EXPECT_EQ(shell_.RunLine(line, out), 1) << line;
    // The surplus is everything after the first blank, so "help me" gives "me", and the refusal
    // must name it in angle brackets.
    const std::string extra = std::string(line).substr(std::string(line).find(' ') + 1);
    EXPECT_NE(out.str().find("<" + extra + "> is not expected"), std::string::npos) << out.str();
  }
  // The refused "exit now" must not have set the exit flag.
  EXPECT_FALSE(shell_.exit_requested());
}

TEST_F(ShellTest, HelpListsEveryCommandOnceAndAddReplacesAWord) {
  // "ECHO" replaces the fixture's "echo" because command words match in any case. Help must then
  // show only the new usage line.
  shell_.Add("ECHO", "echo WORDS           (replaced)", [](const std::vector<std::string>&, std::ostream&) { return 0; });
  std::ostringstream out;
  EXPECT_EQ(shell_.RunLine("help", out), 0);
  std::string help = out.str();
  for (const char* word : {"help ", "exit ", "notes ", "echo WORDS           (replaced)"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  EXPECT_EQ(help.find("says the words again"), std::string::npos);
  shell_.RunLine("echo gone", out);
  // said_ stays empty because the replacing handler records nothing.
  EXPECT_TRUE(said_.empty());
}

TEST_F(ShellTest, RunStopsAtExitAndPromptsOnlyWhenAsked) {
  struct Case {
    bool prompt;
    std::string expected;
  };
  const Case cases[] = {
      {false, "1\n2\n"},
      {true, "tavo> 1\ntavo> tavo> 2\ntavo> "},  // the empty line is prompted for too
  };
  for (const Case& c : cases) {
    OperatorShell shell;
    shell.Add("echo", "", [](const std::vector<std::string>& args, std::ostream& out) {
      out << args[1] << '\n';
      return 0;
    });
    // The input holds a CRLF line, an empty line, and a command after "exit". The expected output
    // shows that the carriage return is not passed on and that "echo 3" never runs.
    std::istringstream in("echo 1\r\n\necho 2\nexit\necho 3\n");
    std::ostringstream out;
    shell.Run(in, out, c.prompt);
    EXPECT_TRUE(shell.exit_requested());
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST_F(ShellTest, LinesAreReadOnlyWhenTheCommandBeforeIsDone) {
  // A command that takes the next line of the input itself, as a pager takes
  // the terminal: the shell must not have read it already.
  std::istringstream in("take\nline for take\necho after\nexit\n");
  std::string taken;
  // "take" reads from the same stream as Run. The test only passes if Run reads no further than
  // the line it is running.
  shell_.Add("take", "", [&in, &taken](const std::vector<std::string>&, std::ostream&) {
    std::getline(in, taken);
    return 0;
  });
  std::ostringstream out;
  shell_.Run(in, out, false);
  EXPECT_EQ(taken, "line for take");
  EXPECT_EQ(said_, std::vector<std::string>{"after"});
}

TEST_F(ShellTest, EndOfInputKeepsRunningUntilAStopRequest) {
  std::promise<void> echoed;
  shell_.Add("ping", "", [&echoed](const std::vector<std::string>&, std::ostream&) {
    echoed.set_value();
    return 0;
  });
  std::istringstream in("ping\n");
  std::ostringstream out;
  // Run is started on another thread because it should keep blocking after the input has ended.
  auto run = std::async(std::launch::async, [&] { shell_.Run(in, out, false); });
  ASSERT_EQ(echoed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The input has ended; the station must still be running a while later.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // A stop from another thread ends Run. A stop is not an exit: stop_requested becomes true while
  // exit_requested stays false.
  shell_.RequestStop();
  EXPECT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(shell_.stop_requested());
  EXPECT_FALSE(shell_.exit_requested());
}

TEST_F(ShellTest, AStopEndsRunAfterTheCurrentCommand) {
  struct Case {
    bool stop_before_run;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {true, {}},          // a signal during start-up: no command runs
      {false, {"first"}},  // a signal while a command runs: it finishes, nothing more
  };
  for (const Case& c : cases) {
    OperatorShell shell;
    std::vector<std::string> said;
    // Each "say" requests a stop, so at most one command runs. A stop made before Run means none
    // runs.
    shell.Add("say", "", [&shell, &said](const std::vector<std::string>& args, std::ostream&) {
      said.push_back(args[1]);
      shell.RequestStop();
      return 0;
    });
    if (c.stop_before_run) shell.RequestStop();
    std::istringstream in("say first\nsay second\n");
    std::ostringstream out;
    shell.Run(in, out, false);
    EXPECT_EQ(said, c.said);
  }
}

TEST_F(ShellTest, NotesShowsTheReleaseNotesFoundThroughDoc) {
  test_support::TempDrive drive("shell");
  ASSERT_TRUE(drive.made());
  const std::string root = drive.path();
  fs::create_directories(fs::path(root) / "Orvex/Doc");
  std::ofstream(fs::path(root) / "Orvex/Doc/000_Tavo_Release_Notes.Txt") << "notes\n";
  // DOC holds a drive-relative path with backslashes. The viewer must get the drive root joined to
  // it with forward slashes.
  test_support::ScopedEnv doc("DOC", "\\Orvex\\Doc");
  std::vector<std::string> shown;
  platform::InstallTextViewer(std::make_unique<RecordingViewer>(&shown));

  std::ostringstream out;
  EXPECT_EQ(shell_.RunLine("notes", out), 0);
  EXPECT_EQ(shown, std::vector<std::string>{root + "/Orvex/Doc/000_Tavo_Release_Notes.Txt"});

  // Removes the viewer so that no later test shows through a recorder whose vector "shown" is
  // gone.
  platform::InstallTextViewer(nullptr);
}

TEST(StationShellTest, LogAndLogTailAreStationCommands) {
  test_support::LogDrive drive;
  OperatorShell shell;
  tavo::Station station(tavo::StationSettings{});
  station.AddCommands(shell);
  std::ostringstream help;
  shell.RunLine("help", help);
  // The usage text from the log shell must appear in help as a whole line.
  EXPECT_NE(help.str().find(std::string(kLogShellUsage) + "\n"), std::string::npos) << help.str();

  std::ostringstream none;
  EXPECT_EQ(shell.RunLine("log", none), 0);
  // With no log open, "log" says so and still returns 0.
  EXPECT_EQ(none.str(), "No log file is open\n");

  ASSERT_EQ(OpenLogFile(), 0);
  // The 110 x's check that a long console line comes back from the tail whole, on one line.
  ShowText("shell line " + std::string(110, 'x'));
  ShowStatus("last");
  std::ostringstream path;
  EXPECT_EQ(shell.RunLine("Log", path), 0);
  EXPECT_EQ(path.str(), drive.LogPath(1) + "\n");
  std::ostringstream tail;
  EXPECT_EQ(shell.RunLine("log tail 2", tail), 0);
  // Each tail line is a day-month-year time with milliseconds, two blanks, then the record's
  // letter ("I" for ShowText, "S" for ShowStatus), "$" and the text.
  const std::regex lines(R"(\d\d-\w\w\w-\d{4} \d\d:\d\d:\d\d\.\d{3}  I\$shell line x{110}\n)"
                         R"(\d\d-\w\w\w-\d{4} \d\d:\d\d:\d\d\.\d{3}  S\$last\n)");
  EXPECT_TRUE(std::regex_match(tail.str(), lines)) << tail.str();
  std::ostringstream refused;
  EXPECT_EQ(shell.RunLine("log tail many", refused), 1);
  // The count must be a number from 1 to 100000. Anything else is refused with result 1.
  EXPECT_EQ(refused.str(), "log: <many> is not a number of lines from 1 to 100000\n");
}

}  // namespace
