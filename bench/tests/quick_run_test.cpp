// The harness itself, run as scripts/bench runs it: a quick run of one small
// shape ends in bounded time and reports in the format the tables are made
// from. Its figures are not judged here, only their form and order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using std::chrono::milliseconds;
using test_support::ChildProcess;
namespace fs = std::filesystem;

// A quick run of one shape takes about a second; the bound leaves room for
// a machine busy with builds.
constexpr milliseconds kQuickRunBound(15000);
// The exit status the bench gives for refused arguments; the second test expects it for every bad
// case.
constexpr int kUsageExit = 64;

// An unsigned integer or decimal in one capture group, so each use adds exactly one group to a
// pattern's numbering.
const std::string kNumber = R"(([0-9]+(?:\.[0-9]+)?))";

// A new directory per call, so runs never share files. A failed mkdtemp is reported, but the path
// is still returned.
fs::path TempFile(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / "tavo-bench-test-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return fs::path(pattern) / name;
}

// Runs the built bench on one 64-byte round-trip shape. It checks the first, second and last
// lines, checks that every line has a known form, and checks that the markdown holds the
// round-trip and ratio tables but no streaming table.
TEST(BenchQuickRunTest, OneSmallShapeReportsEveryContenderInBothStates) {
  const fs::path markdown = TempFile("performance.md");
  ChildProcess bench(test_support::BuildProgram("bench/tavo-bench"),
                     {"--quick", "--only", "rt", "--sizes", "64", "--markdown", markdown.string()});
  ASSERT_TRUE(bench.started());
  const auto began = std::chrono::steady_clock::now();
  const int status = bench.Wait(kQuickRunBound);
  const auto took = std::chrono::steady_clock::now() - began;
  // Printed before the status is asserted, so a failed run still shows what the bench wrote.
  for (const auto& line : bench.Lines()) std::printf("bench| %s\n", line.c_str());
  ASSERT_EQ(status, 0) << "did not end, or ended with an error, within " << kQuickRunBound.count() << " ms";
  EXPECT_LT(took, kQuickRunBound);

  const std::regex header(R"(tavo-bench mode=quick)");
  const std::regex machine(R"(machine cpu=.+ cores=[0-9]+ kernel=.+ compiler=.+ build=\S+)");
  const std::regex note(R"(note .+)");
  // Groups: 1 is the state, 2 the via, 3 the count, and 4 to 7 the median, p99, p999 and max,
  // since each kNumber adds one group.
  const std::regex rt("rt state=(as-is|spinning) body=64 via=(teq|raw|zmq) n=([0-9]+) median_us=" + kNumber +
                      " p99_us=" + kNumber + " p999_us=" + kNumber + " max_us=" + kNumber);
  const std::regex ratio("ratio state=(as-is|spinning) shape=rt-64 stat=(median|p99) teq/raw=" + kNumber +
                         " teq/zmq=" + kNumber);
  const std::regex done(R"(done seconds=[0-9]+\.[0-9] errors=0)");

  const std::vector<std::string>& lines = bench.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines.front(), header)) << lines.front();
  EXPECT_TRUE(std::regex_match(lines[1], machine)) << lines[1];
  EXPECT_TRUE(std::regex_match(lines.back(), done)) << lines.back();

  std::set<std::string> round_trips;  // state/via
  std::set<std::string> ratios;       // state/stat
  std::set<std::string> counts;
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, rt)) {
      // insert(...).second is false for a repeated state/via pair, which flags a contender
      // reported twice.
      EXPECT_TRUE(round_trips.insert(m[1].str() + "/" + m[2].str()).second) << "twice: " << line;
      counts.insert(m[3].str());
      // Nearest-rank values over one sorted set never decrease from median to max.
      const double median = std::stod(m[4]), p99 = std::stod(m[5]), p999 = std::stod(m[6]), max = std::stod(m[7]);
      EXPECT_GT(median, 0) << line;
      EXPECT_LE(median, p99) << line;
      EXPECT_LE(p99, p999) << line;
      EXPECT_LE(p999, max) << line;
    } else if (std::regex_match(line, m, ratio)) {
      EXPECT_TRUE(ratios.insert(m[1].str() + "/" + m[2].str()).second) << "twice: " << line;
      EXPECT_GT(std::stod(m[3]), 0) << line;
      EXPECT_GT(std::stod(m[4]), 0) << line;
    } else {
      EXPECT_TRUE(std::regex_match(line, header) || std::regex_match(line, machine) ||
                  std::regex_match(line, note) || std::regex_match(line, done))
          << "a line of no known form: " << line;
    }
  }
  EXPECT_EQ(round_trips, (std::set<std::string>{"as-is/teq", "as-is/raw", "as-is/zmq", "spinning/teq",
                                                "spinning/raw", "spinning/zmq"}));
  EXPECT_EQ(ratios, (std::set<std::string>{"as-is/median", "as-is/p99", "spinning/median", "spinning/p99"}));
  // All six rt lines must share one n, which leaves a single value in the set.
  EXPECT_EQ(counts.size(), 1u) << "every contender timed as many round trips";

  // The tables scripts/bench puts into docs/PERFORMANCE.md.
  std::ifstream file(markdown);
  std::stringstream text;
  text << file.rdbuf();
  const std::string md = text.str();
  for (const char* expected :
       {"Machine: ", "## Round trips", "| body | via | n | as-is median |", "| 64 B | TEQ | ", "| 64 B | raw TCP | ",
        "| 64 B | ZeroMQ | ", "## Ratios", "| round trip 64 B, median | ", "| round trip 64 B, p99 | "})
    EXPECT_NE(md.find(expected), std::string::npos) << "no <" << expected << "> in\n" << md;
  // Only rt was asked for, so a streaming heading would be a table for a shape that did not run.
  EXPECT_EQ(md.find("## Streaming"), std::string::npos) << "a table of a shape that did not run";
  fs::remove_all(markdown.parent_path());
}

TEST(BenchQuickRunTest, WrongArgumentsAreRefusedBeforeAnythingRuns) {
  const std::vector<std::vector<std::string>> cases = {
      {"--only", "everything"}, {"--sizes", "0"},      {"--sizes", "2000000"}, {"--via", "udp"},
      {"--states", "idle"},     {"--peers", "1,x"},    {"--console", "dead"},  {"--rounds"},
      {"--rounds", "0"},        {"--unknown", "1"},
  };
  for (const auto& args : cases) {
    ChildProcess bench(test_support::BuildProgram("bench/tavo-bench"), args);
    ASSERT_TRUE(bench.started());
    // Each case must exit with the usage status within 5 s.
    EXPECT_EQ(bench.Wait(milliseconds(5000)), kUsageExit) << args.front();
    // Nothing printed shows that the arguments were checked before any output. front() is
    // evaluated only for the failure message, when Lines() is not empty.
    EXPECT_TRUE(bench.Lines().empty()) << args.front() << " ran: " << bench.Lines().front();
  }
}

}  // namespace
