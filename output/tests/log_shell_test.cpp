/*
 * Tests the log shell command by handing it argument vectors and checking both the text it writes
 * and the number it returns. Ask runs one command into a fresh string stream. Unstamped checks
 * that every written line starts with a time stamp, then strips it so lines compare as tag plus
 * text. Each test gets a LogDrive fixture, opens the log with OpenLogFile before asking about its
 * contents, and uses CloseLogFile to reach the answer given when no file is open.
 */
#include "output/log_shell.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/log_file.h"
#include "output/show.h"
#include "testing/log_drive.h"

namespace {

using Args = std::vector<std::string>;

struct Answer {
  int result;
  std::string out;
};

// A new stream for each call keeps one command's output apart from the next one's, so a test can
// ask several times in a row.
Answer Ask(const Args& args) {
  std::ostringstream out;
  const int result = LogShellCommand(args, out);
  return {result, out.str()};
}

// The answer's lines with their stamps checked and taken off.
std::vector<std::string> Unstamped(const std::string& out) {
  // A stamp is a two-digit day, a three-letter month with a capital first letter, a four-digit
  // year and a time to milliseconds, followed by two spaces; group 2 is the text after them.
  static const std::regex stamped(R"((\d\d-[A-Z][a-z][a-z]-\d{4} \d\d:\d\d:\d\d\.\d{3})  (.*))");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
    // A line that fails the match has no groups, so it is kept whole and the comparison shows it,
    // rather than hiding it as an empty string.
    lines.push_back(match.size() == 3 ? match[2].str() : line);
  }
  return lines;
}

class LogShellTest : public ::testing::Test {
 protected:
  test_support::LogDrive drive_;
};

TEST_F(LogShellTest, LogNamesTheOpenFileOrSaysThereIsNone) {
  EXPECT_EQ(Ask({"log"}).out, "No log file is open\n");
  EXPECT_EQ(Ask({"log"}).result, 0);
  ASSERT_EQ(OpenLogFile(), 0);
  // The file opened first is LogPath(1) of the drive, and the plain "log" command prints that
  // path.
  EXPECT_EQ(Ask({"log"}).out, drive_.LogPath(1) + "\n");
  EXPECT_EQ(Ask({"log"}).result, 0);
  CloseLogFile();
  // With no file open, the bare command still returns 0, but tail fails with 1 and gives the same
  // message.
  const Answer tail = Ask({"log", "tail"});
  EXPECT_EQ(tail.out, "No log file is open\n");
  EXPECT_EQ(tail.result, 1);
}

TEST_F(LogShellTest, TailShowsTheLastLinesWrittenSoFarJoined) {
  ASSERT_EQ(OpenLogFile(), 0);
  for (int i = 1; i <= 30; ++i) ShowText("line " + std::to_string(i));
  const std::string long_line = std::string(80, 'a') + std::string(70, 'b');
  ShowError(long_line);
  // Nothing was flushed: the tail must still hold every line.
  struct Case {
    Args args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"log", "tail", "1"}, {"E$" + long_line}},
      {{"log", "TAIL", "3"}, {"I$line 29", "I$line 30", "E$" + long_line}},
  };
  for (const Case& c : cases) {
    const Answer answer = Ask(c.args);
    EXPECT_EQ(answer.result, 0) << c.args[2];
    EXPECT_EQ(Unstamped(answer.out), c.lines) << c.args[2];
  }
  const std::vector<std::string> twenty = Unstamped(Ask({"log", "tail"}).out);
  ASSERT_EQ(twenty.size(), kLogTailDefault);
  EXPECT_EQ(twenty.front(), "I$line 12");
  // More than there are: the whole log, its opening line first.
  const std::vector<std::string> all = Unstamped(Ask({"log", "tail", "1000"}).out);
  // 32 is the opening line, the 30 text lines and the error line.
  ASSERT_EQ(all.size(), 32u);
  EXPECT_EQ(all.front(), "I$%% Log File opened <" + drive_.LogPath(1) + ">");
}

TEST_F(LogShellTest, RefusesWhatDoesNotParseAndNamesIt) {
  ASSERT_EQ(OpenLogFile(), 0);
  const std::string usage = std::string("log: usage: ") + kLogShellUsage + "\n";
  struct Case {
    Args args;
    std::string out;
  };
  const Case cases[] = {
      {{"log", "tail", "0"}, "log: <0> is not a number of lines from 1 to 100000\n"},
      {{"log", "tail", "x"}, "log: <x> is not a number of lines from 1 to 100000\n"},
      {{"log", "tail", "-3"}, "log: <-3> is not a number of lines from 1 to 100000\n"},
      {{"log", "tail", "100001"}, "log: <100001> is not a number of lines from 1 to 100000\n"},
      {{"log", "tail", "1", "2"}, usage},
      {{"log", "head"}, usage},
  };
  for (const Case& c : cases) {
    const Answer answer = Ask(c.args);
    EXPECT_EQ(answer.result, 1) << c.out;
    EXPECT_EQ(answer.out, c.out);
  }
}

}  // namespace
