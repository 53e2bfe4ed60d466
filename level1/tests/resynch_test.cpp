#include "level1/resynch.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/teq_client.h"
#include "output/log_file.h"
#include "output/show.h"
#include "platform/drive.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Colour;
using test_support::ChildProcess;
using test_support::Clock;

const std::string kRequest = "[FromTestStand]  Jorn_ReSynch_L2TS";

// The level-1 client lives as long as the process and keeps the port it was
// made for, so every stand-in of this process listens on one port: the one
// the first stand-in was given by the system.
int& StandInPort() {
  static int port = 0;
  return port;
}

class ReSynchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tavo_resynch_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Orvex" / "Q7_Config");
    fs::create_directories(root_ / "Orvex" / "Q7_LOG");
    std::ofstream(root_ / "Orvex" / "Q7_Config" / "Auxi_Pre_ReSynch_L2TS.vio") << "! before the resynch\n";
    std::ofstream(root_ / "Orvex" / "Q7_Config" / "Auxi_Post_ReSynch_L2TS.vio") << "! after the resynch\n";
    platform::SetDriveRoot(root_.string());
    ::setenv("CONFIG", "\\Orvex\\Q7_Config", 1);
  }

  void TearDown() override {
    sim_.reset();
    CloseLogFile();
    platform::SetDriveRoot("");
    fs::remove_all(root_);
  }

  // Starts l1tcc-sim with args on the process's stand-in port.
  void StartStandIn(std::vector<std::string> args) {
    const int port = StandInPort();
    args.insert(args.begin(), {"--port", std::to_string(port)});
    sim_ = std::make_unique<ChildProcess>(test_support::BuildProgram("tools/l1tcc-sim"), args);
    ASSERT_TRUE(sim_->started());
    const auto line = sim_->WaitForLine("listening on port ", 5s);
    ASSERT_TRUE(line.has_value()) << "l1tcc-sim did not start";
    const int bound = std::stoi(line->substr(line->rfind(' ') + 1));
    if (port == 0) StandInPort() = bound;
    ASSERT_EQ(bound, StandInPort());
  }

  void Run() { AskLevel1ReSynch([this] { ++repaints_; }, static_cast<std::uint16_t>(StandInPort()), "localhost"); }

  // The lines from the first that equals first_text on.
  std::vector<platform::CaptureSink::Line> LinesFrom(const std::string& first_text) const {
    const auto lines = capture_.Lines();
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text == first_text; });
    return {it, lines.end()};
  }

  // The line that begins with prefix; text "<none>" when there is none.
  platform::CaptureSink::Line LineStarting(const std::string& prefix) const {
    for (const auto& line : capture_.Lines())
      if (line.text.rfind(prefix, 0) == 0) return line;
    return {Colour::Normal, "<none>"};
  }

  bool Has(const std::string& text) const {
    const auto texts = capture_.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  fs::path root_;
  std::unique_ptr<ChildProcess> sim_;
  int repaints_ = 0;
  output::ScopedCapture capture_;
};

TEST_F(ReSynchTest, TheAnswerDecidesTheColourAndTheFilesBracketTheRequest) {
  struct Case {
    std::vector<std::string> sim_args;
    std::string shown;  // after "L1 TCC Answer: "
    Colour colour;
  };
  const Case cases[] = {
      {{}, "Ok Jorn_ReSynch_L2TS granted", Colour::BrightMagenta},
      {{"--reply", "[FromTestStand] ok, later"}, "ok, later", Colour::BrightRed},
      {{"--reply", "Ok without the prefix"}, "Ok without the prefix", Colour::BrightMagenta},
      {{"--reply", "[FromTestStand] Busy with a run"}, "Busy with a run", Colour::BrightRed},
  };
  ASSERT_EQ(OpenLogFile(), 0);
  TeqClient* client = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    capture_.Clear();
    StartStandIn(c.sim_args);
    Run();

    const auto answer = LineStarting("S$L1 TCC Answer: ").text != "<none>" ? LineStarting("S$L1 TCC Answer: ")
                                                                             : LineStarting("E$L1 TCC Answer: ");
    EXPECT_EQ(answer.text.substr(2), "L1 TCC Answer: " + c.shown);
    EXPECT_EQ(answer.colour, c.colour);
    EXPECT_TRUE(sim_->WaitForLine("received <" + kRequest + ">", 2s).has_value());

    // The steps in their order, from the status line to the post file.
    const std::vector<std::string> steps = {
        "S$Asking L1 TCC For Pause to Help Re-Synch L2 Test Stand",
        "I$%---- Executing Pre-ReSynch VME IO Command File ----",
        "I$Done Executing Pre-ReSynch VME IO Command File",
        "I$%---- Sending Request to L1 TCC to Help ReSynch L2 Test Stand ----",
        answer.text,
        "I$%---- Executing Post-ReSynch VME IO Command File ----",
        "I$Done Executing Post-ReSynch VME IO Command File",
    };
    const auto lines = capture_.Texts();
    auto at = lines.begin();
    for (const auto& step : steps) {
      at = std::find(at, lines.end(), step);
      EXPECT_NE(at, lines.end()) << "missing or out of order: " << step;
    }

    // One client for every run.
    if (client == nullptr) client = Level1Client();
    EXPECT_EQ(Level1Client(), client);
    sim_.reset();
  }
  EXPECT_EQ(repaints_, 4);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->port(), StandInPort());

  // The log was flushed at the end of each run: the answer is in the file now.
  std::ifstream log(output::LogFilePath());
  std::stringstream content;
  content << log.rdbuf();
  EXPECT_NE(content.str().find("E$L1 TCC Answer: Busy with a run"), std::string::npos);
}

TEST_F(ReSynchTest, NoAnswerWithinFiveSecondsIsShownAsTimedOutInRed) {
  StartStandIn({"--silent"});
  const auto begin = Clock::now();
  Run();
  const auto took = Clock::now() - begin;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 9s);
  const auto answer = LineStarting("E$L1 TCC Answer: ");
  EXPECT_EQ(answer.text, "E$L1 TCC Answer: _Waiting for Reply<Timed out>");
  EXPECT_EQ(answer.colour, Colour::BrightRed);
  EXPECT_EQ(repaints_, 1);
  EXPECT_TRUE(Has("I$Done Executing Post-ReSynch VME IO Command File"));
}

TEST_F(ReSynchTest, UnreachableComputerAndMissingPreFileStillEndWithThePostFile) {
  // Nobody listens: a port of our own that refuses, when this process has none yet.
  std::unique_ptr<test_support::RefusingPort> refusing;
  if (StandInPort() == 0) {
    refusing = std::make_unique<test_support::RefusingPort>();
    StandInPort() = refusing->port();
  }
  fs::remove(root_ / "Orvex" / "Q7_Config" / "Auxi_Pre_ReSynch_L2TS.vio");

  const auto begin = Clock::now();
  Run();
  EXPECT_LT(Clock::now() - begin, 9s);

  const auto error = LineStarting("E$Error Sending Msg: ");
  EXPECT_EQ(error.text, "E$Error Sending Msg: " + kRequest);
  EXPECT_EQ(error.colour, Colour::BrightRed);
  EXPECT_EQ(LineStarting("E$Error: ").colour, Colour::BrightRed);  // the client's own line
  EXPECT_EQ(LineStarting("S$L1 TCC Answer").text, "<none>");
  EXPECT_EQ(LineStarting("E$L1 TCC Answer").text, "<none>");
  EXPECT_EQ(repaints_, 0);  // no wait, no repaint
  EXPECT_TRUE(Has("I$Error during Pre-ReSynch VME IO Command File"));
  EXPECT_TRUE(Has("I$Done Executing Post-ReSynch VME IO Command File"));
}

TEST(ReSynchHost, SettingOverridesTheFixedHost) {
  ::unsetenv("TAVO_L1TCC_HOST");
  EXPECT_EQ(level1::L1TccHost(), "l1tcc");
  ::setenv("TAVO_L1TCC_HOST", "", 1);
  EXPECT_EQ(level1::L1TccHost(), "l1tcc");
  ::setenv("TAVO_L1TCC_HOST", "l1tcc-test.stand", 1);
  EXPECT_EQ(level1::L1TccHost(), "l1tcc-test.stand");
  ::unsetenv("TAVO_L1TCC_HOST");
}

}  // namespace
