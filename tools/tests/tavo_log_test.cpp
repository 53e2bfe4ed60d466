// tavo-log run as a program, on logs written by the station's own writers
// (and, where the test must choose the time stamps, on records laid out as
// they write them).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/log_file.h"
#include "output/show.h"
#include "testing/log_drive.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::AppendBytes;
using test_support::ChildProcess;
using test_support::LogDrive;
using test_support::LogRecord;
using Lines = std::vector<std::string>;

const std::string kTavoLog = test_support::BuildProgram("tools/tavo-log");

struct Outcome {
  int status;
  Lines lines;
};

// Runs tavo-log to its end with the drive root given.
Outcome RunTavoLog(const std::vector<std::string>& args, const std::string& drive_root) {
  // TAVO_DRIVE_ROOT tells tavo-log where to find logs when no file is named; "/nonexistent" is
  // passed where the drive root must not matter.
  ChildProcess child(kTavoLog, args, {{"TAVO_DRIVE_ROOT", drive_root}});
  EXPECT_TRUE(child.started());
  const int status = child.Wait(10s);
  // Lines holds standard output only, so help text and results are checked there, and error runs
  // must leave it empty.
  return {status, child.Lines()};
}

TEST(TavoLog, HelpGoesToStandardOutputAndBadArgumentsExit64) {
  for (const char* help : {"-h", "--help"}) {
    const Outcome run = RunTavoLog({help}, "/nonexistent");
    EXPECT_EQ(run.status, 0) << help;
    ASSERT_FALSE(run.lines.empty());
    // rfind with position 0 checks that the first line starts with the usage line.
    EXPECT_EQ(run.lines[0].rfind("usage: tavo-log", 0), 0u);
    std::string text;
    for (const auto& line : run.lines) text += line + "\n";
    for (const char* part : {"--since", "--until", "--errors", "--tag", "--grep", "--follow",
                             "--no-stamp", "--colour", "--no-colour", "quote them", "Exit status", "64"})
      EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // Each must exit 64 with nothing on standard output: an unknown option, a missing value, an
  // impossible time or date such as 25:00 or 31-Feb-2001, a tag that is two letters or "$" alone,
  // an empty --grep, and --errors given a value.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},         {"-x"},          {"--since"},           {"--since", "25:00"},
      {"--until=yesterday"}, {"--tag", "XY"}, {"--tag", "$"},      {"--grep="},
      {"--errors=1"},      {"--since", "31-Feb-2001"},
  };
  for (const auto& args : bad) {
    const Outcome run = RunTavoLog(args, "/nonexistent");
    EXPECT_EQ(run.status, 64) << args[0];
    EXPECT_TRUE(run.lines.empty()) << args[0];
  }
}

TEST(TavoLog, NoLogOrAFileThatCannotBeReadExitsOne) {
  LogDrive drive;
  // Status 1 covers an empty log directory, a missing drive root and a named file that does not
  // exist.
  EXPECT_EQ(RunTavoLog({}, drive.root()).status, 1);               // an empty log directory
  EXPECT_EQ(RunTavoLog({}, drive.root() + "/nowhere").status, 1);  // no drive root at all
  EXPECT_EQ(RunTavoLog({drive.LogDir() + "/missing.LOG;1"}, drive.root()).status, 1);

  const std::string good = drive.LogDir() + "/copy.log";
  AppendBytes(good, LogRecord("I$readable"));
  // The readable file is still printed before the missing one turns the status to 1.
  const Outcome run = RunTavoLog({"--no-stamp", good, drive.LogDir() + "/missing"}, drive.root());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, Lines{"I$readable"});
}

// A log written by the station's writers, two runs of one day.
class WrittenLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two opens make versions 1 and 2 of the day's log; tavo-log reads version 2 by default as the
    // newest, and its first line names its own path.
    ASSERT_EQ(OpenLogFile(), 0);
    ShowText("first run");
    ASSERT_EQ(OpenLogFile(), 0);  // the next version: the newest log
    first_line_ = "I$%% Log File opened <" + drive_.LogPath(2) + ">";
    ShowText("needle in the text");
    // The newline splits the error into an "E$" line and a "-$" continuation line.
    ShowError("failed\nbecause");
    // Although written as two records, the message is expected back as one line.
    ShowMsg("000001 L2Script: " + std::string(120, 's'));  // continued in a second record
    ShowWarning("warned");
    ShowText("no needle");
    ASSERT_EQ(CloseLogFile(), 0);
  }
  LogDrive drive_;
  std::string first_line_;
};

TEST_F(WrittenLogTest, TheNewestLogWithItsStampsAndTheFiltersOneByOne) {
  const std::string message = "M$000001 L2Script: " + std::string(120, 's');
  const Lines all = {first_line_, "I$needle in the text", "E$failed", "-$because", message,
                     "W$warned",  "I$no needle"};
  struct Case {
    std::vector<std::string> args;
    Lines expected;
    int status;
  };
  // Tags add up and ignore case ("--tag=w" matches "W$"), "--tag I" is accepted without its "$",
  // and --grep is case sensitive, so "Needle" matches nothing; when no line is printed the status
  // is 1.
  const Case cases[] = {
      {{"--no-stamp"}, all, 0},
      {{"--no-stamp", "--errors"}, {"E$failed", "-$because"}, 0},
      {{"--no-stamp", "--tag", "M$"}, {message}, 0},
      {{"--no-stamp", "--tag=w", "--tag", "E$"}, {"E$failed", "-$because", "W$warned"}, 0},
      {{"--no-stamp", "--grep", "needle"}, {"I$needle in the text", "I$no needle"}, 0},
      {{"--no-stamp", "--grep=needle", "--tag", "I"}, {"I$needle in the text", "I$no needle"}, 0},
      {{"--no-stamp", "--grep", "Needle"}, {}, 1},
      {{"--no-stamp", "--tag", "B$"}, {}, 1},
  };
  for (const Case& c : cases) {
    const Outcome run = RunTavoLog(c.args, drive_.root());
    // The last argument names the case in a failure message.
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_EQ(run.lines, c.expected) << c.args.back();
  }

  // By default each line after its stamp, plain when not on a terminal.
  const Outcome stamped = RunTavoLog({}, drive_.root());
  EXPECT_EQ(stamped.status, 0);
  ASSERT_EQ(stamped.lines.size(), all.size());
  // Group 1 is the month, so the line itself is group 2, after a stamp like "11-Dec-2001
  // 14:00:00.000" and two blanks.
  const std::regex form(R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d\.\d{3}  (.*))");
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(stamped.lines[i], match, form)) << stamped.lines[i];
    EXPECT_EQ(match[2].str(), all[i]);
  }

  // A file named on the command line, the older version.
  const Outcome first = RunTavoLog({"--no-stamp", drive_.LogPath(1)}, "/nonexistent");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.lines.back(), "I$first run");
}

TEST_F(WrittenLogTest, ColoursAreTheConsolesAndContinuationsKeepTheirLinesColour) {
  const std::string reset = "\033[0m";
  // Both "E$" and its continuation come out red, "W$" white; in the second run the later
  // --no-colour wins over --colour.
  const Outcome run = RunTavoLog({"--colour", "--no-stamp", "--tag", "E$", "--tag", "W$"}, drive_.root());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (Lines{"\033[91mE$failed" + reset, "\033[91m-$because" + reset,
                              "\033[97mW$warned" + reset}));
  const Outcome plain = RunTavoLog({"--colour", "--no-colour", "--no-stamp", "--grep", "no needle"}, drive_.root());
  EXPECT_EQ(plain.lines, Lines{"I$no needle"});
}

// Records with stamps of the test's choosing, in a file of the station's name.
class ChosenStampsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(made_.made());
    // A name in the station's form for 11 Dec 2001, so times given without a date are taken on
    // that day.
    path_ = dir_ + "/Tavo_20011211_V1_0_F.LOG;1";
    AppendBytes(path_, LogRecord("I$before", "11-Dec-2001 13:59:59.999") +
                           LogRecord("I$at two", "11-Dec-2001 14:00:00.000") +
                           LogRecord("I$half past", "11-Dec-2001 14:30:00.000") +
                           LogRecord("I$after midnight", "12-Dec-2001 00:10:00.000") +
                           LogRecord("I$being writ", "12-Dec-2001 00:10:00.001").substr(0, 90));
  }
  test_support::TempDir made_{"tavo-log-stamps"};
  std::string dir_ = made_.path();
  std::string path_;
};

TEST_F(ChosenStampsTest, TimeRangesInTheLogsFormISOAndTimesOfTheFilesDay) {
  struct Case {
    std::vector<std::string> args;
    Lines expected;
  };
  // An --until time covers its whole last unit: "14:29" keeps 14:00:00.000 and stops before
  // 14:30:00.000, while "13:59:59.999" ends at that millisecond.
  const Case cases[] = {
      {{}, {"I$before", "I$at two", "I$half past", "I$after midnight"}},  // not the record being written
      {{"--since", "14:00"}, {"I$at two", "I$half past", "I$after midnight"}},
      {{"--until", "14:00"}, {"I$before", "I$at two"}},  // all of the minute
      {{"--until", "13:59:59.999"}, {"I$before"}},
      {{"--since", "2001-12-12"}, {"I$after midnight"}},
      {{"--since=11-Dec-2001 14:30:00.000", "--until", "11-Dec-2001 14:30"}, {"I$half past"}},
      {{"--since", "2001-12-11T14:00:00", "--until", "2001-12-11 14:29"}, {"I$at two"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Prepended so args[1] is the case's first option in failure messages, or the file path for
    // the case without options.
    args.insert(args.begin(), "--no-stamp");
    args.push_back(path_);
    const Outcome run = RunTavoLog(args, dir_);
    EXPECT_EQ(run.status, 0) << args[1];
    EXPECT_EQ(run.lines, c.expected) << args[1];
  }
  // No record falls between 15:00 and 15:01, so status 1 and no lines.
  const Outcome none = RunTavoLog({"--since", "15:00", "--until", "15:01", path_}, dir_);
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.lines.empty());

  // Files are read in the order given.
  const std::string other = dir_ + "/other.log";
  AppendBytes(other, LogRecord("I$other"));
  // "e" matches "other", "before" and "after midnight" but not "at two" or "half past"; the
  // unfinished record is not read.
  const Outcome two = RunTavoLog({"--no-stamp", "--grep", "e", other, path_}, dir_);
  EXPECT_EQ(two.lines, (Lines{"I$other", "I$before", "I$after midnight"}));
}

TEST_F(ChosenStampsTest, FollowingPrintsWholeRecordsOnlyAndGoesOnToTheNextDay) {
  const auto started = std::chrono::steady_clock::now();
  // -f is the short form of --follow.
  ChildProcess follower(kTavoLog, {"-f", "--no-stamp", path_}, {{"TAVO_DRIVE_ROOT", dir_}});
  ASSERT_TRUE(follower.started());
  ASSERT_TRUE(follower.WaitForLine("I$after midnight", 5s).has_value());
  // Real time is the point: the unfinished record stays unprinted a while.
  EXPECT_FALSE(follower.WaitForLine("I$being writ", 600ms).has_value());
  // The bytes from 90 on complete the record, and only now may it be printed.
  AppendBytes(path_, LogRecord("I$being writ", "12-Dec-2001 00:10:00.001").substr(90));
  ASSERT_TRUE(follower.WaitForLine("I$being writ", 5s).has_value());

  // The next day's file in the same directory; the follower must move on to it without being told.
  AppendBytes(dir_ + "/Tavo_20011212_V1_0_F.LOG;1", LogRecord("I$the next day", "12-Dec-2001 08:00:00.000"));
  ASSERT_TRUE(follower.WaitForLine("I$the next day", 5s).has_value());
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.Wait(5s), 0);
  EXPECT_EQ(follower.Lines(), (Lines{"I$before", "I$at two", "I$half past", "I$after midnight",
                                     "I$being writ", "I$the next day"}));
  // Bounds the whole run, so the follower's waits cannot stretch the test unnoticed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(TavoLogFollow, FinishesTheOldVersionAndGoesOnWithTheNextOneTheStationOpens) {
  LogDrive drive;
  ASSERT_EQ(OpenLogFile(), 0);
  ShowText("one a");
  // Flushed so the first record is on disk before the follower starts.
  ASSERT_EQ(FlushLogFile(), 0);

  const auto started = std::chrono::steady_clock::now();
  // With no file named, the follower picks the newest log under the drive root.
  ChildProcess follower(kTavoLog, {"--follow", "--no-stamp"}, {{"TAVO_DRIVE_ROOT", drive.root()}});
  ASSERT_TRUE(follower.started());
  ASSERT_TRUE(follower.WaitForLine("I$one a", 5s).has_value());
  ShowText("one b");
  ASSERT_EQ(FlushLogFile(), 0);
  ASSERT_TRUE(follower.WaitForLine("I$one b", 5s).has_value());

  // The last line of the run reaches the file only when the log closes, and
  // fills its record (a continuation could follow); the next run opens
  // version 2 at once.
  const std::string last = "one last " + std::string(95, 'z');
  ShowText(last);
  ASSERT_EQ(OpenLogFile(), 0);
  // 110 characters need a second record, yet the follower must print the text as one line.
  ShowText("two a " + std::string(110, '2'));  // continued in a second record
  ASSERT_EQ(FlushLogFile(), 0);
  ASSERT_TRUE(follower.WaitForLine("I$two a", 5s).has_value());

  // SIGINT, like SIGTERM, must end following with status 0.
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Wait(5s), 0);
  // The expected lines include the opening line of each version, so the follower must have read
  // version 1 to its end before version 2.
  EXPECT_EQ(follower.Lines(),
            (Lines{"I$%% Log File opened <" + drive.LogPath(1) + ">", "I$one a", "I$one b", "I$" + last,
                   "I$%% Log File opened <" + drive.LogPath(2) + ">", "I$two a " + std::string(110, '2')}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

}  // namespace
