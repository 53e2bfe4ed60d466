/*
 * Tests for reading logs back: the LogLineReader that cuts bytes into records and joins continued
 * lines, whole-file reading and tailing, the parsing of time bounds and log file names, the
 * LogFilter that picks lines, and the LogFollower that tracks a growing log from version to
 * version. Most cases build records with the Record helper. The WrittenLogTest cases instead write
 * through the real line writers and compare what is read with what the console captured, so writer
 * and reader are checked against each other. The follower tests pass time in through the fixture's
 * now_, so hold times are exact.
 */
#include "output/log_reader.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/log_file.h"
#include "output/show.h"
#include "testing/log_drive.h"
#include "util/time_stamp.h"

namespace {

namespace fs = std::filesystem;
namespace lf = output::log_format;
using output::LogLine;
using output::LogLineReader;
using test_support::AppendBytes;
using test_support::LogDrive;
using test_support::ReadFile;

// Two stamps one millisecond apart, so a case can tell which record's stamp a joined line keeps.
const std::string kStamp = "11-Dec-2001 14:03:07.045";
const std::string kLater = "11-Dec-2001 14:03:07.046";

// One record in the writer's layout, stamped with kStamp unless given another stamp; the first
// test pins its exact bytes.
std::string Record(const std::string& text, const std::string& stamp = kStamp) {
  return test_support::LogRecord(text, stamp);
}

// Lines as tavo-log shows them by default.
std::vector<std::string> Shown(const std::vector<LogLine>& lines) {
  std::vector<std::string> shown;
  // With true, each line comes out as its stamp, two blanks and its text, or as the text alone
  // when it has no stamp, as the cases below expect.
  for (const LogLine& line : lines) shown.push_back(output::FormatLogLine(line, true));
  return shown;
}

std::vector<std::string> Texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> texts;
  for (const LogLine& line : lines) texts.push_back(line.text);
  return texts;
}

// Fails the calling test with the reader's error text when ReadLogFile does not answer 0; the
// lines read until then are returned either way.
std::vector<LogLine> ReadAll(const std::string& path) {
  std::vector<LogLine> lines;
  std::string error;
  EXPECT_EQ(output::ReadLogFile(path, [&](const LogLine& line) { lines.push_back(line); }, error), 0)
      << error;
  return lines;
}

// Removes trailing blanks only. An empty or all-blank text becomes empty, because find_last_not_of
// gives npos and npos + 1 wraps to 0.
std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(LogRecord, TheTestsRecordsAreTheWritersLayout) {
  // Tag and text fill 106 characters (3 plus 103 blanks), then come the %% mark, the 24-character
  // stamp and the newline: 106 + 2 + 24 + 1 = 133 bytes, the record size.
  EXPECT_EQ(Record("I$x"), "I$x" + std::string(103, ' ') + "%%11-Dec-2001 14:03:07.045\n");
  EXPECT_EQ(Record("I$x").size(), static_cast<std::size_t>(lf::kRecordSize));
}

TEST(LogLineReader, CutsRecordsJoinsContinuationsAndKeepsWhatIsNoRecord) {
  const std::string a104(104, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> shown;
    std::size_t partial;
  };
  // partial is what partial_bytes must report after the final Take: bytes held back because no
  // line end follows them. A tag and 104 characters fill the 106-character field. In the blanks
  // case the reader keeps the first record's padding: 100 a's, then 4 blanks, then zz. A 132-byte
  // record with CRLF still reads as a record. A record one byte short reads as a plain line. 5000
  // bytes with no newline give kMaxForeignLine bytes as a line and hold back the rest.
  const Case cases[] = {
      {"one record", Record("I$abc"), {kStamp + "  I$abc"}, 0},
      {"a continued line, with its first record's stamp", Record("I$" + a104) + Record("_$bc", kLater),
       {kStamp + "  I$" + a104 + "bc"}, 0},
      {"blanks before the cut belong to the line",
       Record("I$" + std::string(100, 'a')) + Record("_$zz"),
       {kStamp + "  I$" + std::string(100, 'a') + "    zz"}, 0},
      {"a continuation with nothing before it stands alone", Record("_$lost"), {kStamp + "  _$lost"}, 0},
      {"a line continues once", Record("I$" + a104) + Record("_$b") + Record("_$c"),
       {kStamp + "  I$" + a104 + "b", kStamp + "  _$c"}, 0},
      {"a continuation after a line that is no record stands alone", "x\n" + Record("_$y"),
       {"x", kStamp + "  _$y"}, 0},
      {"records with CRLF line ends, as copied from Windows",
       Record("I$" + a104).substr(0, 132) + "\r\n" + Record("_$b").substr(0, 132) + "\r\n",
       {kStamp + "  I$" + a104 + "b"}, 0},
      {"lines that are no records come without stamp", "hello\n" + Record("I$a"), {"hello", kStamp + "  I$a"}, 0},
      {"a record whose stamp names no day is no record",
       Record("I$a", "32-Dec-2001 14:03:07.045"),
       {"I$a" + std::string(103, ' ') + "%%32-Dec-2001 14:03:07.045"}, 0},
      {"a record a character short is no record", Record("I$a").substr(1),
       {"$a" + std::string(103, ' ') + "%%" + kStamp}, 0},
      {"a last record without its line end is not read", Record("I$a") + Record("I$b").substr(0, 60),
       {kStamp + "  I$a"}, 60},
      {"bytes without a line end are not kept without bound", std::string(5000, 'z'),
       {std::string(LogLineReader::kMaxForeignLine, 'z')}, 5000 - LogLineReader::kMaxForeignLine},
      {"nothing", "", {}, 0},
  };
  // A fresh reader for each case. Take with true treats the end of the bytes as the end of the
  // file, so a line that is still held is given out.
  for (const Case& c : cases) {
    LogLineReader reader;
    reader.Add(c.bytes);
    std::vector<LogLine> lines;
    reader.Take(lines, true);
    EXPECT_EQ(Shown(lines), c.shown) << c.name;
    EXPECT_EQ(reader.partial_bytes(), c.partial) << c.name;
  }
}

TEST(LogLineReader, HoldsALineThatFillsItsRecordUntilTheNextRecordComes) {
  const std::string full = "I$" + std::string(104, 'a');
  LogLineReader reader;
  std::vector<LogLine> lines;

  reader.Add(Record(full));
  reader.Take(lines, false);
  // A full record may still be continued, so without the end of the file the reader holds it and
  // gives out nothing.
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(reader.holding());
  reader.Add(Record("_$z"));
  reader.Take(lines, false);
  // The continuation arrives and is joined, and the hold ends.
  EXPECT_EQ(Texts(lines), std::vector<std::string>{full + "z"});
  EXPECT_FALSE(reader.holding());

  lines.clear();
  reader.Add(Record(full) + Record("I$short"));
  reader.Take(lines, false);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{full, "I$short"}));  // a short line cannot continue
  EXPECT_FALSE(reader.holding());

  lines.clear();
  reader.Add(Record(full));
  reader.Take(lines, false);
  EXPECT_TRUE(lines.empty());
  reader.Take(lines, true);  // the end of the file finishes it
  EXPECT_EQ(Texts(lines), std::vector<std::string>{full});
}

// The lines of a log written by the station's own writers.
class WrittenLogTest : public ::testing::Test {
 protected:
  // The console lines that reached the log: all until it was closed.
  std::vector<std::string> LoggedConsoleLines() {
    std::vector<std::string> lines;
    // Each captured text includes its tag. A longest console text of 158 characters loses its last
    // two, because the log keeps tag and text in 104 + 2 characters plus a 50-character
    // continuation: 156 in all.
    for (const std::string& text : drive_.console().Texts()) {
      if (text == "I$LogFile Closed") break;
      // The log keeps 156 characters of a line, and pads, so trailing
      // blanks are not kept.
      lines.push_back(TrimRight(text.substr(0, output::kLineTextMax)));
    }
    return lines;
  }
  LogDrive drive_;
};

TEST_F(WrittenLogTest, ReadingGivesBackEveryConsoleLineWithItsStamp) {
  ASSERT_EQ(OpenLogFile(), 0);
  ShowText("short");
  ShowText(std::string(104, 'a'));                // fills one record
  ShowText(std::string(105, 'b'));                // one more character: continued
  ShowText(std::string(100, 'c') + "      dd");   // the cut falls among blanks
  ShowText(std::string(200, 'e'));                // cut to 156
  ShowError("two\nlines");
  ShowWarning(std::string(150, 'w') + "\n" + std::string(120, 'x'));
  ShowText("");
  ShowText("trailing blanks  ");
  ASSERT_EQ(CloseLogFile(), 0);

  // Every text read back must equal its console line with the padding trimmed, and the stamps must
  // never go back in time.
  const std::vector<LogLine> lines = ReadAll(drive_.LogPath(1));
  EXPECT_EQ(Texts(lines), LoggedConsoleLines());
  std::int64_t previous = 0;
  for (const LogLine& line : lines) {
    std::int64_t ms = 0;
    // Every stamp the writer made must parse.
    ASSERT_TRUE(ParseTimeStamp(line.stamp, ms)) << line.stamp;
    EXPECT_GE(ms, previous) << line.text;
    previous = ms;
  }
}

TEST_F(WrittenLogTest, RecordsCutAnywhereReadAsTheWholeFile) {
  ASSERT_EQ(OpenLogFile(), 0);
  for (int i = 0; i < 20; ++i) {
    ShowText("line " + std::to_string(i));
    ShowMsg(std::string(100 + i, 'm'));  // from one record to continued ones
  }
  ASSERT_EQ(CloseLogFile(), 0);
  const std::string bytes = ReadFile(drive_.LogPath(1));
  const std::vector<std::string> whole = Texts(ReadAll(drive_.LogPath(1)));
  ASSERT_EQ(whole, LoggedConsoleLines());

  // Pieces of 1 byte and of about one record (132, 133, 134) put cuts inside stamps, inside
  // newlines and between the two records of a continued line. Each split must read the same as the
  // whole file.
  for (std::size_t chunk : {1, 7, 132, 133, 134, 4096}) {
    LogLineReader reader;
    std::vector<LogLine> lines;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      reader.Add(std::string_view(bytes).substr(at, chunk));
      // Take with false after each piece: a full record stays held until later bytes or the final
      // Take decide whether it continues.
      reader.Take(lines, false);
    }
    reader.Take(lines, true);
    EXPECT_EQ(Texts(lines), whole) << "chunks of " << chunk;
  }
}

TEST_F(WrittenLogTest, FloodNoticesAreLinesOfTheLogLikeAnyOther) {
  std::uint64_t now = 1000000;
  // A clock run by hand. At 10 ms between lines, kFloodCount + 10 lines set off the flood
  // interruption. The 2000 ms pause before the last line lets the log resume.
  output::SetLogClock([&now] { return now; });
  ASSERT_EQ(OpenLogFile(), 0);
  for (int i = 1; i <= static_cast<int>(lf::kFloodCount) + 10; ++i) {
    now += 10;
    ShowText("burst " + std::to_string(i));
  }
  now += 2000;
  ShowText("after the flood");
  ASSERT_EQ(CloseLogFile(), 0);
  // The default clock is restored so that later tests see real time.
  output::SetLogClock(nullptr);

  const std::vector<LogLine> lines = ReadAll(drive_.LogPath(1));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines.back().text, "I$after the flood");
  // A filter for E$ also passes the -$ lines that continue an E$ line, so the five-line notice
  // comes through whole.
  output::LogFilter errors(output::LogQuery{{}, {}, {"E$"}, ""});
  errors.StartFile(std::nullopt);
  std::vector<std::string> notices;
  for (const LogLine& line : lines)
    if (errors.Matches(line)) notices.push_back(line.text);
  // The five lines of the notice plus the resumption line make six.
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(notices.begin(), notices.begin() + 5),
            (std::vector<std::string>{"E$%%", "-$%%",
                                      "-$%% LogFile Service Interrupted after 5000 Messages within 100 / 1000 second",
                                      "-$%%", "-$%%"}));
  EXPECT_EQ(notices[5].rfind("E$%% LogFile Service Resumed after a flood of ", 0), 0u) << notices[5];
  // burst 5001 falls inside the interruption, so the file must not hold it.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.text == "I$burst 5001"; }), 0);
}

TEST_F(WrittenLogTest, TailGivesTheLastLinesJoinedAndReadsOnlyWhatItNeeds) {
  ASSERT_EQ(OpenLogFile(), 0);
  for (int i = 0; i < 300; ++i) {
    // Two records a line, so that windows begin inside continued lines.
    ShowText(std::to_string(i) + std::string(120, i % 2 ? 'o' : 'e'));
  }
  // The file is flushed but not closed, so the half record appended next looks like one still
  // being written.
  ASSERT_EQ(FlushLogFile(), 0);
  const std::string path = drive_.LogPath(1);
  // 50 bytes of a 133-byte record: reading and tailing must hold these back, never show them.
  AppendBytes(path, Record("I$being written").substr(0, 50));  // a record not yet whole
  const std::vector<std::string> all = Texts(ReadAll(path));
  ASSERT_GT(all.size(), 300u);

  // Counts from one line up to more than the file holds; 1000 gives every line, as min(count,
  // all.size()) expects.
  for (std::size_t count : {1, 2, 3, 20, 299, 1000}) {
    std::vector<LogLine> lines;
    std::string error;
    ASSERT_EQ(output::TailLogFile(path, count, lines, error), 0) << error;
    const std::size_t expected = std::min(count, all.size());
    EXPECT_EQ(Texts(lines), std::vector<std::string>(all.end() - expected, all.end())) << count;
  }
  std::vector<LogLine> none;
  std::string error;
  // A count of zero succeeds with no lines.
  EXPECT_EQ(output::TailLogFile(path, 0, none, error), 0);
  EXPECT_TRUE(none.empty());
}

TEST(TailLogFile, ReadsFurtherBackWhenLinesAreLongerThanRecords) {
  test_support::TempDir made("tavo-tail");
  ASSERT_TRUE(made.made());
  const std::string dir = made.path();
  const std::string path = dir + "/foreign.txt";
  std::string bytes;
  // Each foreign line is 3002 bytes with its newline, far longer than a record, so three whole
  // lines reach more than 9000 bytes back from the end.
  for (int i = 0; i < 10; ++i) bytes += std::to_string(i) + std::string(3000, 'x') + "\n";
  AppendBytes(path, bytes + Record("I$last"));
  std::vector<LogLine> lines;
  std::string error;
  ASSERT_EQ(output::TailLogFile(path, 3, lines, error), 0) << error;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "8" + std::string(3000, 'x'));
  EXPECT_EQ(lines[1].text, "9" + std::string(3000, 'x'));
  EXPECT_EQ(lines[2].text, "I$last");

  // A missing file answers 1, and the error names its path in angle brackets.
  EXPECT_EQ(output::TailLogFile(dir + "/missing", 3, lines, error), 1);
  EXPECT_NE(error.find("cannot read <" + dir + "/missing>"), std::string::npos) << error;
  // A directory cannot be read as a log and answers 1.
  EXPECT_EQ(output::ReadLogFile(dir, [](const LogLine&) {}, error), 1);  // a directory
}

TEST(ParseLogTimeBound, ReadsTheStampAndShorterFormsWithTheSpanTheyName) {
  const std::int64_t day = WallMs(2001, 12, 11);
  // 14:05 as milliseconds from midnight: 845 minutes times 60000 = 50,700,000.
  const std::int64_t t1405 = (14 * 60 + 5) * 60000;
  struct Case {
    const char* text;
    bool time_of_day;
    std::int64_t first;
    std::int64_t last;
  };
  // A bound covers a span from first to last. A minute covers 59,999 ms past its start, a tenth of
  // a second such as .5 covers 7500 to 7599, and a day covers kMsPerDay - 1 ms. Only forms without
  // a date are times of day.
  const Case cases[] = {
      {"14:05", true, t1405, t1405 + 59999},
      {"9:30:15", true, (9 * 3600 + 30 * 60 + 15) * 1000, (9 * 3600 + 30 * 60 + 15) * 1000 + 999},
      {"14:05:07.045", true, t1405 + 7045, t1405 + 7045},
      {"14:05:07.5", true, t1405 + 7500, t1405 + 7599},
      {"00:00", true, 0, 59999},
      {"11-Dec-2001 14:05:07.045", false, day + t1405 + 7045, day + t1405 + 7045},
      {"11-Dec-2001 14:05", false, day + t1405, day + t1405 + 59999},
      {"11-dec-2001", false, day, day + kMsPerDay - 1},
      {"2001-12-11 14:05:07", false, day + t1405 + 7000, day + t1405 + 7999},
      {"2001-12-11T14:05", false, day + t1405, day + t1405 + 59999},
      {"2001-12-11", false, day, day + kMsPerDay - 1},
      {" 2001-12-11  14:05 ", false, day + t1405, day + t1405 + 59999},
  };
  for (const Case& c : cases) {
    output::LogTimeBound bound{false, -1, -1};
    ASSERT_TRUE(output::ParseLogTimeBound(c.text, bound)) << c.text;
    EXPECT_EQ(bound.time_of_day, c.time_of_day) << c.text;
    EXPECT_EQ(bound.first, c.first) << c.text;
    EXPECT_EQ(bound.last, c.last) << c.text;
  }
  // Among the refused: hours or minutes out of range, one or four fraction digits, impossible
  // days, unknown month names, dashed numeric days and a leading minus sign.
  const char* const refused[] = {
      "",          "14",          "14:5",         "24:00",       "14:60",
      "14:05:60",  "14:05:07.",   "14:05:07.1234", "31-Feb-2001", "2001-13-01",
      "11-Dex-2001", "11-12-2001", "2001-12-11 25:00", "2001-12-11T", "yesterday",
      "-5:00",
  };
  for (const char* text : refused) {
    output::LogTimeBound bound{false, -1, -1};
    EXPECT_FALSE(output::ParseLogTimeBound(text, bound)) << text;
    // A refused text must leave the bound as it was, so first stays -1.
    EXPECT_EQ(bound.first, -1) << text;
  }
}

TEST(LogFilter, TimeTagAndTextQueriesAndContinuationsGoWithTheirLine) {
  const std::vector<LogLine> lines = {
      {"11-Dec-2001 14:00:00.000", "I$start"},
      {"11-Dec-2001 14:00:01.000", "E$%%"},
      {"11-Dec-2001 14:00:01.000", "-$%% LogFile Service Interrupted after 5000 Messages within 100 / 1000 second"},
      {"11-Dec-2001 14:05:00.000", "M$000001 L2Script: x"},
      {"11-Dec-2001 14:05:59.999", "W$careful"},
      {"11-Dec-2001 14:06:00.000", "-$still careful"},
      {"", "no stamp"},
      {"12-Dec-2001 00:00:01.000", "I$after midnight"},
  };
  const auto bound = [](const char* text) {
    output::LogTimeBound b;
    EXPECT_TRUE(output::ParseLogTimeBound(text, b)) << text;
    return b;
  };
  const std::int64_t dec11 = WallMs(2001, 12, 11);
  struct Case {
    const char* name;
    output::LogQuery query;
    std::optional<std::int64_t> day;
    std::vector<int> expected;
  };
  // A tag query passes a -$ line together with the line it continues, but a text query checks each
  // line alone. Time bounds go by each line's own stamp, so the 14:06 continuation falls outside
  // the until-14:05 query, and the line without a stamp passes only when no time bound is set.
  const std::vector<Case> cases = {
      {"no query", {}, dec11, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"errors, with the lines that continue them", {{}, {}, {"E$"}, ""}, dec11, {1, 2}},
      {"two tags", {{}, {}, {"M$", "W$"}, ""}, dec11, {3, 4, 5}},
      {"the continuation tag itself", {{}, {}, {"-$"}, ""}, dec11, {2, 5}},
      {"text", {{}, {}, {}, "Service"}, dec11, {2}},
      {"text in its letter case", {{}, {}, {}, "service"}, dec11, {}},
      {"tag and text", {{}, {}, {"E$"}, "Interrupted"}, dec11, {2}},
      {"since a time of the file's day", {bound("14:05"), {}, {}, ""}, dec11, {3, 4, 5, 7}},
      {"until a time: its whole minute", {{}, bound("14:05"), {}, ""}, dec11, {0, 1, 2, 3, 4}},
      {"since and until", {bound("14:05"), bound("14:05"), {}, ""}, dec11, {3, 4}},
      {"since a day", {bound("12-Dec-2001"), {}, {}, ""}, dec11, {7}},
      {"until a day: all of it", {{}, bound("2001-12-11"), {}, ""}, dec11, {0, 1, 2, 3, 4, 5}},
      {"since to the millisecond", {bound("11-Dec-2001 14:05:59.999"), {}, {}, ""}, dec11, {4, 5, 7}},
      {"a file without a date takes its first line's", {bound("14:05"), {}, {}, ""}, std::nullopt, {3, 4, 5, 7}},
      {"a time of another file's day", {bound("14:05"), {}, {}, ""}, WallMs(2001, 12, 12), {}},
  };
  for (const Case& c : cases) {
    output::LogFilter filter(c.query);
    // The file's day places time-of-day bounds. Without a day, the first stamped line's day is
    // used. On the following day, 14:05 lies after every line shown.
    filter.StartFile(c.day);
    std::vector<int> passed;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (filter.Matches(lines[i])) passed.push_back(static_cast<int>(i));
    EXPECT_EQ(passed, c.expected) << c.name;
  }
}

TEST(LogFileNames, OnlyTheStationsNamesWithARealDateAndAVersion) {
  struct Case {
    const char* name;
    int date;
    int version;
  };
  // Names match in any letter case. The version after the semicolon must be all digits, and the
  // date must be a real calendar day, so a February 29th is accepted only in a leap year.
  const Case cases[] = {
      {"Tavo_20011211_V1_0_F.LOG;2", 20011211, 2},
      {"tavo_20011211_v1_0_f.log;17", 20011211, 17},
      {"Tavo_20240229_V1_0_F.LOG;99", 20240229, 99},
  };
  for (const Case& c : cases) {
    const auto name = output::ParseLogFileName(c.name);
    ASSERT_TRUE(name.has_value()) << c.name;
    EXPECT_EQ(name->date, c.date) << c.name;
    EXPECT_EQ(name->version, c.version) << c.name;
  }
  // DayMs gives the name's date at midnight, the same value WallMs gives.
  EXPECT_EQ(output::ParseLogFileName("Tavo_20011211_V1_0_F.LOG;2")->DayMs(), WallMs(2001, 12, 11));
  const char* const refused[] = {
      "Tavo_20011211_V1_0_F.LOG",           "Tavo_20011211_V1_0_F.LOG;",
      "Tavo_20011211_V1_0_F.LOG;2x",        "Tavo_20011211_V1_0_F.LOG;2.seeding",
      "Tavo_20011211_V1_0_F.LOG;1234567",   "Tavo_20011232_V1_0_F.LOG;1",
      "Tavo_20230229_V1_0_F.LOG;1",         "Tavo_2001121_V1_0_F.LOG;1",
      "Tavo_20011211_V1_1_F.LOG;1",         "dir/Tavo_20011211_V1_0_F.LOG;1",
      "",
  };
  for (const char* name : refused) EXPECT_FALSE(output::ParseLogFileName(name).has_value()) << name;
}

TEST(LogFileNames, ListedOldestFirstByDateThenVersion) {
  test_support::TempDir made("tavo-list");
  ASSERT_TRUE(made.made());
  const std::string dir = made.path();
  for (const char* name : {"Tavo_20011212_V1_0_F.LOG;1", "Tavo_20011211_V1_0_F.LOG;10",
                           "Tavo_20011211_V1_0_F.LOG;9", "tavo_20011211_v1_0_f.log;2", "notes.txt"})
    AppendBytes(dir + "/" + name, "");
  fs::create_directory(dir + "/Tavo_20011213_V1_0_F.LOG;1");  // not a file
  const std::vector<std::string> expected = {
      dir + "/tavo_20011211_v1_0_f.log;2", dir + "/Tavo_20011211_V1_0_F.LOG;9",
      dir + "/Tavo_20011211_V1_0_F.LOG;10", dir + "/Tavo_20011212_V1_0_F.LOG;1"};
  // Sorted by date, then by version as a number, so 9 comes before 10 whatever the letter case.
  // Other files, and a directory with a log's name, are left out.
  EXPECT_EQ(output::ListLogFiles(dir), expected);
  // A missing directory gives an empty list, not an error.
  EXPECT_TRUE(output::ListLogFiles(dir + "/missing").empty());
}

TEST(LogFileNames, TheLogDirectoryIsFoundInAnyLetterCase) {
  test_support::TempDrive drive("tavo-logdir");
  ASSERT_TRUE(drive.made());
  fs::create_directories(drive.path() + "/orvex/Q7_Log");
  // The path comes back in the letter case found on disk.
  EXPECT_EQ(output::LogDirectory(), drive.path() + "/orvex/Q7_Log");
}

// What a follower reported, one text per event.
class RecordingSink : public output::LogFollowSink {
 public:
  void File(const std::string& path, std::optional<std::int64_t> day_ms) override {
    // Each report becomes one text, so a whole poll can be compared as one list. dated marks a
    // file whose name gave a day.
    events.push_back("file " + fs::path(path).filename().string() + (day_ms ? " dated" : ""));
  }
  void Line(const LogLine& line) override { events.push_back(line.text); }
  void Unfinished(const std::string& path, std::size_t bytes) override {
    events.push_back("unfinished " + fs::path(path).filename().string() + " " + std::to_string(bytes));
  }
  void Restarted(const std::string& path) override {
    events.push_back("restarted " + fs::path(path).filename().string());
  }
  // The events since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    // Swapping empties events, so each Take returns only the reports since the previous one.
    taken.swap(events);
    return taken;
  }
  std::vector<std::string> events;
};

class LogFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(made_.made()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Polls at now_ and returns what was reported.
  std::vector<std::string> Poll(output::LogFollower& follower) {
    std::string error;
    EXPECT_EQ(follower.Poll(now_, sink_, error), 0) << error;
    return sink_.Take();
  }
  using Events = std::vector<std::string>;

  test_support::TempDir made_{"tavo-follow"};
  std::string dir_ = made_.path();
  std::uint64_t now_ = 50000;
  RecordingSink sink_;
};

TEST_F(LogFollowerTest, GivesWhatIsThereThenEachWholeRecordAsItComes) {
  const std::string v1 = Path("Tavo_20011211_V1_0_F.LOG;1");
  AppendBytes(v1, Record("I$one") + Record("I$two").substr(0, 70));
  output::LogFollower follower(v1);
  // The first poll reports the file, then its whole records. The first 70 bytes of the cut record
  // wait for the rest.
  EXPECT_EQ(Poll(follower), (Events{"file Tavo_20011211_V1_0_F.LOG;1 dated", "I$one"}));
  EXPECT_EQ(Poll(follower), Events{});
  AppendBytes(v1, Record("I$two").substr(70) + Record("I$three"));
  EXPECT_EQ(Poll(follower), (Events{"I$two", "I$three"}));

  // A line that fills its record waits a while for its continuation.
  const std::string full = "I$" + std::string(104, 'f');
  AppendBytes(v1, Record(full));
  // The full record is held in case a continuation follows.
  EXPECT_EQ(Poll(follower), Events{});
  now_ += 500;
  AppendBytes(v1, Record("_$g"));
  EXPECT_EQ(Poll(follower), Events{full + "g"});
  // ...but not for ever: a writer that pauses has finished it.
  AppendBytes(v1, Record(full));
  EXPECT_EQ(Poll(follower), Events{});
  // The hold is counted from the poll that first saw the record. It ends at exactly kHoldMs, not
  // one millisecond earlier, and the line is then given out alone.
  now_ += output::LogFollower::kHoldMs - 1;
  EXPECT_EQ(Poll(follower), Events{});
  now_ += 1;
  EXPECT_EQ(Poll(follower), Events{full});
}

TEST_F(LogFollowerTest, FinishesTheOldVersionThenGoesOnWithEachNewerOne) {
  const std::string v1 = Path("Tavo_20011211_V1_0_F.LOG;1");
  AppendBytes(v1, Record("I$in one"));
  AppendBytes(Path("Tavo_20011210_V1_0_F.LOG;5"), Record("I$older"));  // never read
  AppendBytes(Path("unrelated.txt"), "x\n");
  output::LogFollower follower(v1);
  EXPECT_EQ(Poll(follower), (Events{"file Tavo_20011211_V1_0_F.LOG;1 dated", "I$in one"}));

  // The station writes its last lines, one held, one cut off, then two more
  // runs start before the next look.
  const std::string full = "I$" + std::string(104, 'h');
  AppendBytes(v1, Record("I$last of one") + Record(full) + Record("I$cut").substr(0, 40));
  AppendBytes(Path("Tavo_20011211_V1_0_F.LOG;2"), Record("I$in two"));
  AppendBytes(Path("Tavo_20011211_V1_0_F.LOG;3"), Record("I$in three"));
  // Before moving on, the follower finishes the old version: the held line is given out and the
  // 40-byte cut record is reported as unfinished. Then each newer version follows in order. The
  // file with the older date is never read.
  EXPECT_EQ(Poll(follower), (Events{"I$last of one", full, "unfinished Tavo_20011211_V1_0_F.LOG;1 40",
                                    "file Tavo_20011211_V1_0_F.LOG;2 dated", "I$in two",
                                    "file Tavo_20011211_V1_0_F.LOG;3 dated", "I$in three"}));
  EXPECT_EQ(follower.path(), Path("Tavo_20011211_V1_0_F.LOG;3"));

  // The next day's first log.
  AppendBytes(Path("Tavo_20011211_V1_0_F.LOG;3"), Record("I$end of three"));
  AppendBytes(Path("Tavo_20011212_V1_0_F.LOG;1"), Record("I$next day"));
  // A later day's first version follows the last version of the day before.
  EXPECT_EQ(Poll(follower), (Events{"I$end of three", "file Tavo_20011212_V1_0_F.LOG;1 dated", "I$next day"}));
}

TEST_F(LogFollowerTest, AFileOfAnotherNameIsFollowedAloneAndReadAgainWhenItShrinks) {
  const std::string copy = Path("copy.log");
  AppendBytes(copy, Record("I$a") + Record("I$b"));
  AppendBytes(Path("Tavo_20011212_V1_0_F.LOG;1"), Record("I$not this one"));
  output::LogFollower follower(copy);
  EXPECT_EQ(Poll(follower), (Events{"file copy.log", "I$a", "I$b"}));
  // Truncating to one record leaves the file shorter than what was read, so the follower reports a
  // restart and reads it again from the start.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << Record("I$new");
  EXPECT_EQ(Poll(follower), (Events{"restarted copy.log", "I$new"}));

  output::LogFollower missing(Path("gone.log"));
  std::string error;
  // Polling a file that does not exist answers 1, and the error names the file.
  EXPECT_EQ(missing.Poll(now_, sink_, error), 1);
  EXPECT_NE(error.find("gone.log"), std::string::npos) << error;
}

}  // namespace
