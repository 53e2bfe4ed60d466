/*
 * Checks the util functions against fixed tables of inputs and expected results, with one EXPECT
 * per table row and the input streamed into the failure message. The time tests set a locale and
 * read the real clock. The NextFreeVersion tests work on files in a temporary drive that the
 * fixture creates for each test.
 */
#include "util/file_version.h"
#include "util/number.h"
#include "util/text_scan.h"
#include "util/time_stamp.h"

#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_drive.h"

namespace {

// The rows follow ParseNumber's paths: "0x" has two characters and reads as decimal 0, "0b102"
// stops at the digit 2 after binary 10, "0q12" has an unknown prefix and reads as decimal "0q12",
// giving 0, and "0xFFFFFFFFF" saturates.
TEST(ParseNumber, ReadsTheSystemNotations) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  } cases[] = {
      {"0x1F", 31},         {"0X1f", 31},           {"0b101", 5},
      {"0k5", 5000},        {"1,000", 1000},        {"0x", 0},
      {"12", 12},           {"0g1", 1000000000},    {"0g5", 705032704u},  // 5e9 mod 2^32
      {"010", 10},          {"0d99", 99},           {"0m3", 3000000},
      {"", 0},              {"abc", 0},             {"12abc", 12},
      {"-1", 4294967295u},  {"-5", 4294967291u},    {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},                  {"99999999999999999999", 4294967295u},
      {"0x1 2 3", 0x123},   {" 4 2 ", 42},          {"0xFFFFFFFFF", 4294967295u},
      {"0b102", 2},         {"0q12", 0},            {"-", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.expected) << '"' << c.text << '"';
  }
  // The cast selects the const char* overload rather than the std::string one.
  EXPECT_EQ(ParseNumber(static_cast<const char*>(nullptr)), 0u);
}

// Group 3 puts a blank before the first character and before every third character from the right,
// so 1234 padded to "  1234" becomes "   1 234".
TEST(FormatNumber, WidthFillGroupsAndPrefixes) {
  struct Case {
    std::uint32_t value;
    int width, base;
    char fill;
    int group;
    const char* expected;
  } cases[] = {
      {13, 2, 16, '0', 0, "0x0d"},
      {171, 8, 16, '0', 4, "0x 0000 00ab"},
      {1234, 6, 10, ' ', 3, "   1 234"},
      {12345, 0, 10, ' ', 3, " 12 345"},
      {123456, 2, 10, ' ', 0, "123456"},  // more digits than the width: all kept
      {123, 10, 10, ' ', 0, "       123"},
      {0xffffffffu, 10, 10, ' ', 0, "4294967295"},
      {0x7b, 8, 16, '0', 0, "0x0000007b"},
      {123, 16, 2, '0', 4, "0b 0000 0000 0111 1011"},
      {123, 4, 16, '0', 4, "0x 007b"},
      {0, 0, 10, ' ', -1, "0"},
      {0, 0, 16, ' ', 0, "0x0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.width, c.base, c.fill, c.group), c.expected) << c.value;
  }
}

TEST(FormatSigned, NegativeDecimalGetsAMinusInsideTheFill) {
  EXPECT_EQ(FormatSigned(-5, 4, 10, ' ', 0), "  -5");
  EXPECT_EQ(FormatSigned(-5, 4, 10, '0', 0), "00-5");
  EXPECT_EQ(FormatSigned(-1, 0, 16, '0', 0), "0xffffffff");
  EXPECT_EQ(FormatSigned(11, 0, 10, ' ', 0), "11");
  // The most negative value is written as -2147483647 - 1 because 2147483648 is not an int
  // literal; its magnitude comes from unsigned negation.
  EXPECT_EQ(FormatSigned(-2147483647 - 1, 0, 10, ' ', 0), "-2147483648");
}

// The 31-character words end at index 31, inside the 32 positions the loop checks. The
// 32-character word's blank is at index 32, outside them, so the result is 0. A newline is no
// delimiter, so "a\nb c" counts 3.
TEST(TokenLength, DelimitersAndTheThirtyTwoCharacterLimit) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"", 0},
      {" abc", 0},
      {"\tabc", 0},
      {"(", 1},
      {")x", 1},
      {"+5", 1},
      {"-", 1},
      {".5", 1},
      {":", 1},
      {"abc def", 3},
      {"abc\tdef", 3},
      {"12:5", 2},
      {"Start_Run(", 9},
      {"abc", 3},
      {"a\nb c", 3},  // only blank and tab separate words
      {std::string(31, 'w') + " ", 31},
      {std::string(31, 'w'), 31},
      {std::string(32, 'w') + " ", 0},
      {std::string(40, 'w'), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokenLength(c.text.c_str()), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(TokenLength(nullptr), 0);
}

TEST(SkipBlanks, FindsTheFirstNonBlankOrNone) {
  const char* text = " \t x";
  // The result points into text itself, three characters in.
  EXPECT_EQ(SkipBlanks(text), text + 3);
  EXPECT_EQ(SkipBlanks("x"), std::string("x"));
  EXPECT_EQ(SkipBlanks(""), nullptr);
  EXPECT_EQ(SkipBlanks(" \t "), nullptr);
  EXPECT_EQ(SkipBlanks(nullptr), nullptr);
}

TEST(TimeStamp, TwentyFourCharactersWithEnglishMonthsInAnyLocale) {
  // A locale with other month names must not change the stamp.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed: the stamp cannot be checked under other month names";
  }
  const std::string stamp = TimeStamp();
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_TRUE(std::regex_match(
      stamp, std::regex(R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d\.\d{3})")))
      << stamp;
  // The pattern accepts only years 2000 to 2099 and real month and day numbers.
  EXPECT_TRUE(std::regex_match(DateStamp(), std::regex(R"(20\d\d(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01]))")));
}

TEST(ParseTimeStamp, ReadsTheStampFormBackAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"01-Jan-1970 00:00:00.000", true, 0},
      {"11-Dec-2001 14:03:07.045", true, 1008079387045},
      {"29-Feb-2000 23:59:59.999", true, 951868799999},
      {"31-dec-1999 00:00:00.001", true, 946598400001},  // months in any letter case
      {"29-Feb-2001 00:00:00.000", false, 0},            // no such day
      {"31-Apr-2001 00:00:00.000", false, 0},
      {"11-Dex-2001 14:03:07.045", false, 0},
      {"11-Dec-2001 24:00:00.000", false, 0},
      {"11-Dec-2001 14:60:00.000", false, 0},
      {"11-Dec-2001 14:03:07.04", false, 0},             // 23 characters
      {"11-Dec-2001 14:03:07.0450", false, 0},
      {"11-Dec-2001 14:03:07,045", false, 0},
      {"1a-Dec-2001 14:03:07.045", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // -1 serves as a marker: a refused text must leave ms untouched, and the next line checks
    // that.
    std::int64_t ms = -1;
    EXPECT_EQ(ParseTimeStamp(c.text, ms), c.ok) << c.text;
    EXPECT_EQ(ms, c.ok ? c.expected : -1) << c.text;
  }
  // A stamp of the clock reads back on the day DateStamp gives (unless
  // midnight passes between the two readings).
  const std::string day = DateStamp();
  std::int64_t now = 0;
  ASSERT_TRUE(ParseTimeStamp(TimeStamp(), now));
  // WallMs with its defaults gives 00:00:00.000 of the day DateStamp named.
  const std::int64_t midnight =
      WallMs(std::stoi(day.substr(0, 4)), std::stoi(day.substr(4, 2)), std::stoi(day.substr(6, 2)));
  // A second DateStamp equal to the first shows midnight did not pass, so now must fall within
  // that day.
  if (DateStamp() == day) {
    EXPECT_GE(now, midnight);
    EXPECT_LT(now, midnight + kMsPerDay);
  }
}

TEST(ValidDate, KnowsMonthLengthsAndLeapYears) {
  EXPECT_TRUE(ValidDate(2024, 2, 29));
  EXPECT_FALSE(ValidDate(2023, 2, 29));
  EXPECT_FALSE(ValidDate(1900, 2, 29));
  EXPECT_TRUE(ValidDate(2000, 2, 29));
  EXPECT_FALSE(ValidDate(2001, 13, 1));
  EXPECT_FALSE(ValidDate(2001, 0, 1));
  EXPECT_FALSE(ValidDate(2001, 1, 0));
  EXPECT_TRUE(ValidDate(2001, 12, 31));
  EXPECT_EQ(MonthNumber("SEP"), 9);
  // Only exact three-letter abbreviations count.
  EXPECT_EQ(MonthNumber("Sept"), 0);
}

class NextFreeVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    std::filesystem::create_directories(root_ / "Orvex" / "Q7_LOG");
  }
  void Touch(const std::string& name) { std::ofstream(root_ / "Orvex" / "Q7_LOG" / name) << "x"; }

  test_support::TempDrive drive_{"tavo-util"};
  // root_ is declared after drive_ and so is initialized after it; reordering the members would
  // read the path of a drive not yet constructed.
  const std::filesystem::path root_ = drive_.path();
};

TEST_F(NextFreeVersionTest, TakesTheFirstVersionThatDoesNotExist) {
  std::string name = "\\ORVEX\\Q7_LOG\\T.LOG";
  NextFreeVersion(name);
  EXPECT_EQ(name, "\\ORVEX\\Q7_LOG\\T.LOG;1");

  Touch("T.LOG;1");
  // With ;1 and ;3 present, ;2 is the first name whose open fails, so the gap is filled before ;4.
  Touch("T.LOG;3");
  name = "\\ORVEX\\Q7_LOG\\T.LOG";
  NextFreeVersion(name);
  EXPECT_EQ(name, "\\ORVEX\\Q7_LOG\\T.LOG;2");
}

TEST_F(NextFreeVersionTest, AllNinetyNineTakenGivesNinetyNine) {
  for (int n = 1; n <= 99; ++n) Touch("T.LOG;" + std::to_string(n));
  std::string name = "\\ORVEX\\Q7_LOG\\T.LOG";
  NextFreeVersion(name);
  // When every version opens, ";99" is appended even though that file exists.
  EXPECT_EQ(name, "\\ORVEX\\Q7_LOG\\T.LOG;99");
}

}  // namespace
