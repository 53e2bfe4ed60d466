#include "output/log_file.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/time_stamp.h"
#include "output/show.h"
#include "testing/files.h"
#include "testing/log_records.h"
#include "testing/temp_drive.h"

namespace {

namespace fs = std::filesystem;
namespace lf = output::log_format;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    fs::create_directories(root_ / "Orvex" / "Q7_LOG");
    now_ = 1000000;
    output::SetLogClock([this] { return now_; });
    output::ResetLogFloodState();
  }
  void TearDown() override {
    CloseLogFile();
    output::SetLogClock(nullptr);
    output::ResetLogFloodState();
  }

  fs::path LogPath(int version) const {
    return root_ / "Orvex" / "Q7_LOG" /
           ("Tavo_" + DateStamp() + "_V1_0_F.LOG;" + std::to_string(version));
  }

  // The records of a log file, each checked for its fixed layout.
  std::vector<std::string> Records(int version) {
    return test_support::LogRecordTexts(test_support::ReadFile(LogPath(version)));
  }

  // The records after those of the "Log File opened" line (which may continue
  // in a second record when the path is long).
  std::vector<std::string> AfterOpening(int version) {
    std::vector<std::string> records = Records(version);
    std::size_t skip = 0;
    if (skip < records.size() && records[skip].rfind("I$%% Log File opened <", 0) == 0) ++skip;
    while (skip < records.size() && records[skip].rfind("_$", 0) == 0) ++skip;
    return std::vector<std::string>(records.begin() + skip, records.end());
  }

  // Writes a line and lets `gap` milliseconds pass before it.
  void Line(const std::string& text, std::uint64_t gap) {
    now_ += gap;
    ShowText(text.c_str());
  }

  test_support::TempDrive drive_{"tavo-log"};
  const fs::path root_ = drive_.path();
  std::uint64_t now_ = 0;
  output::ScopedCapture cap_;
};

TEST_F(LogFileTest, RecordsAreFixedWidthAndLongLinesContinue) {
  ASSERT_EQ(OpenLogFile(), 0);
  EXPECT_EQ(output::LogFilePath(), LogPath(1).string());
  const std::string exactly(lf::kTextWidth - 2, 'a');      // 106 with the tag
  const std::string one_more(lf::kTextWidth - 1, 'b');     // 107 with the tag
  const std::string longest(200, 'c');                     // cut to 156
  Line(exactly, 200);
  Line(one_more, 200);
  Line(longest, 200);
  Line("", 200);
  ASSERT_EQ(CloseLogFile(), 0);

  EXPECT_EQ(Records(1).at(0).rfind("I$%% Log File opened <" + LogPath(1).string().substr(0, 50), 0), 0u);
  const std::vector<std::string> expected = {
      "I$" + exactly,
      "I$" + one_more.substr(0, 104),
      "_$b",
      "I$" + longest.substr(0, 104),
      "_$" + longest.substr(104, 50),
      "I$",
  };
  EXPECT_EQ(AfterOpening(1), expected);
  EXPECT_EQ(cap_.Texts().back(), "I$LogFile Closed");
}

TEST_F(LogFileTest, EachOpeningTakesTheNextVersionAndNeverEmptiesOne) {
  ASSERT_EQ(OpenLogFile(), 0);
  ShowText("first run");
  ASSERT_EQ(OpenLogFile(), 0);  // closes version 1, opens version 2
  ShowText("second run");
  CloseLogFile();
  EXPECT_EQ(AfterOpening(1).at(0), "I$first run");
  EXPECT_EQ(AfterOpening(2).at(0), "I$second run");

  // With every version of the day taken, version 99 is appended to.
  for (int n = 3; n <= 99; ++n) std::ofstream(LogPath(n)) << "";
  ASSERT_EQ(OpenLogFile(), 0);
  ShowText("third run");
  CloseLogFile();
  const auto records = Records(99);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.back(), "I$third run");
  EXPECT_EQ(AfterOpening(1).at(0), "I$first run");
}

TEST_F(LogFileTest, OpeningFailsWithoutTheDirectory) {
  fs::remove_all(root_ / "Orvex");
  EXPECT_EQ(OpenLogFile(), 1);
  EXPECT_EQ(cap_.Texts().back().rfind("E$%% LogFile Error: Could not open <", 0), 0u);
  EXPECT_EQ(WriteLogLine("I$nothing"), 0);
  EXPECT_EQ(FlushLogFile(), 0);
  EXPECT_EQ(CloseLogFile(), 0);
}

TEST_F(LogFileTest, AFailedWriteGivesTheLogUpAndItIsNoLongerOpen) {
  // Every version of the day taken, version 99 a device that takes no bytes:
  // records go to the file as they are made, so the first one, the opening
  // line, already fails.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (int n = 1; n <= 98; ++n) std::ofstream(LogPath(n)) << "";
  fs::create_symlink("/dev/full", LogPath(99));
  ASSERT_EQ(OpenLogFile(), 0);
  const std::vector<std::string> texts = cap_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "E$%% LogFile Error: 0 Characters Written Instead of 133"),
            texts.end());
  EXPECT_EQ(output::LogFilePath(), "");
  EXPECT_EQ(WriteLogLine("I$after"), 0);  // nothing more is written
}

// A record the file takes only in part (the disk is full) is taken back:
// the log ends with whole records, and is given up.
TEST_F(LogFileTest, ARecordWrittenInPartIsTakenBackAndTheLogGivenUp) {
  ASSERT_EQ(OpenLogFile(), 0);
  const std::uintmax_t opened = fs::file_size(LogPath(1));  // the opening line
  struct rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = opened + 4 * lf::kRecordSize + 60;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  int failed = 0;
  int written = 0;
  for (; written < 20 && failed == 0; ++written) {
    now_ += 200;
    failed = WriteLogLine(("I$line " + std::to_string(written)).c_str());
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(failed, 1);
  EXPECT_EQ(written, 5);  // four records fit, the fifth in part
  EXPECT_EQ(cap_.Texts().back(), "E$%% LogFile Error: 60 Characters Written Instead of 133");
  EXPECT_EQ(output::LogFilePath(), "");
  EXPECT_EQ(WriteLogLine("I$after"), 0);
  EXPECT_EQ(fs::file_size(LogPath(1)), opened + 4u * lf::kRecordSize);
  const std::vector<std::string> records = AfterOpening(1);
  EXPECT_EQ(records, (std::vector<std::string>{"I$line 0", "I$line 1", "I$line 2", "I$line 3"}));
}

TEST_F(LogFileTest, FloodIsInterruptedAtFiveThousandAndResumedAfterASecond) {
  ASSERT_EQ(OpenLogFile(), 0);
  Line("before", 5000);
  for (int i = 1; i <= 5000; ++i) Line("burst " + std::to_string(i), 10);
  Line("dropped 1", 900);
  Line("dropped 2", 900);
  Line("dropped 3", 1000);
  Line("after", 1001);
  CloseLogFile();

  const auto records = AfterOpening(1);
  ASSERT_EQ(records.size(), 1u + 4999 + 5 + 1 + 1);
  EXPECT_EQ(records[0], "I$before");
  EXPECT_EQ(records[4999], "I$burst 4999");
  const std::vector<std::string> notice = {
      "E$%%", "-$%%", "-$%% LogFile Service Interrupted after 5000 Messages within 100 / 1000 second",
      "-$%%", "-$%%"};
  EXPECT_EQ(std::vector<std::string>(records.begin() + 5000, records.begin() + 5005), notice);
  // 5000 counted lines, the five notice lines and the three dropped ones.
  // (the notice ends in a blank, which the padding of the record hides)
  EXPECT_EQ(records[5005], "E$%% LogFile Service Resumed after a flood of 5008 Messages");
  EXPECT_EQ(records[5006], "I$after");
  // The console saw every line, the dropped ones too.
  bool seen = false;
  for (const auto& text : cap_.Texts()) seen = seen || text == "I$dropped 2";
  EXPECT_TRUE(seen);
}

TEST_F(LogFileTest, APauseOverAHundredMillisecondsRestartsTheCount) {
  ASSERT_EQ(OpenLogFile(), 0);
  for (int i = 0; i < 3000; ++i) Line("a", 100);  // exactly 100 ms still counts
  Line("pause", 101);
  for (int i = 0; i < 4999; ++i) Line("b", 1);
  CloseLogFile();
  EXPECT_EQ(AfterOpening(1).size(), 3000u + 1 + 4999);
}

TEST_F(LogFileTest, LinesFarApartNeverFlood) {
  ASSERT_EQ(OpenLogFile(), 0);
  for (int i = 0; i < 6000; ++i) Line("slow", 101);
  CloseLogFile();
  EXPECT_EQ(AfterOpening(1).size(), 6000u);
}

// A peer that keeps lines coming within a second of each other after a
// burst must not silence the log for good: while interrupted the log notes
// the skipped lines at least every 10 s, and it resumes within a minute.
TEST_F(LogFileTest, AFloodKeptUpByATrickleIsNotedAndEndsWithinAMinute) {
  ASSERT_EQ(OpenLogFile(), 0);
  std::vector<std::uint64_t> at;  // clock of each line after "before"
  Line("before", 5000);
  const std::uint64_t start = now_;
  for (int i = 1; i <= 5200; ++i) {
    Line("burst " + std::to_string(i), 10);
    at.push_back(now_);
  }
  for (int i = 1; i <= 150; ++i) {
    Line("trickle " + std::to_string(i), 900);
    at.push_back(now_);
  }
  CloseLogFile();
  const std::uint64_t interrupted = start + 5000 * 10;  // by "burst 5000"

  const auto records = AfterOpening(1);
  ASSERT_GT(records.size(), 5005u);
  EXPECT_EQ(records[4999], "I$burst 4999");
  EXPECT_EQ(records[5002], "-$%% LogFile Service Interrupted after 5000 Messages within 100 / 1000 second");
  // Then only notes of the skipped lines until the resumption.
  const std::string note = "E$%% LogFile Service Interrupted: ";
  const std::string resumed = "E$%% LogFile Service Resumed after a flood of ";
  std::uint64_t last = interrupted;
  unsigned last_skipped = 0;
  std::size_t r = 5005;
  for (; r < records.size() && records[r].rfind(note, 0) == 0; ++r) {
    const std::string suffix = " Messages not logged so far";
    ASSERT_GT(records[r].size(), note.size() + suffix.size());
    EXPECT_EQ(records[r].substr(records[r].size() - suffix.size()), suffix) << records[r];
    const unsigned skipped = std::stoul(records[r].substr(note.size()));
    ASSERT_GT(skipped, last_skipped);
    // The skipped lines begin with "burst 5000" (index 4999 of at).
    const std::uint64_t when = at[4999 + skipped - 1];
    EXPECT_LE(when - last, 10000u) << records[r];
    last = when;
    last_skipped = skipped;
  }
  EXPECT_GE(last_skipped, 5u);  // some 50 s of notes
  ASSERT_LT(r, records.size());
  ASSERT_EQ(records[r].rfind(resumed, 0), 0u) << records[r];
  // Resumed by the first line a minute after the interruption, within 10 s
  // of the last note; from there on every line is logged again.
  std::size_t first_logged = 0;
  while (at[first_logged] < interrupted + 60000) ++first_logged;
  EXPECT_LE(at[first_logged] - last, 10000u);
  const std::size_t trickle_from = first_logged - 5200 + 1;
  ASSERT_EQ(records.size() - r - 1, 150 - trickle_from + 1);
  for (std::size_t i = trickle_from; i <= 150; ++i)
    EXPECT_EQ(records[r + 1 + i - trickle_from], "I$trickle " + std::to_string(i));
}

// A flood that goes on is interrupted again after the resumption a minute
// later, by the same rule.
TEST_F(LogFileTest, AFloodThatGoesOnIsInterruptedAgainAfterTheMinute) {
  ASSERT_EQ(OpenLogFile(), 0);
  Line("before", 5000);
  for (int i = 1; i <= 16500; ++i) Line("burst " + std::to_string(i), 10);
  CloseLogFile();
  int interruptions = 0;
  int resumptions = 0;
  for (const std::string& record : AfterOpening(1)) {
    if (record.rfind("-$%% LogFile Service Interrupted after 5000 Messages", 0) == 0) ++interruptions;
    if (record.rfind("E$%% LogFile Service Resumed after a flood of ", 0) == 0) ++resumptions;
  }
  // Interrupted at line 5000, resumed at the minute (line 11000), interrupted
  // again 5000 lines later.
  EXPECT_EQ(interruptions, 2);
  EXPECT_EQ(resumptions, 1);
}

}  // namespace
