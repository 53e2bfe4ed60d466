#include "level1/resynch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmdfile/file_run.h"
#include "net/teq_client.h"
#include "output/log_file.h"
#include "output/show.h"
#include "testing/files.h"
#include "testing/instant_sleeper.h"
#include "testing/scoped_env.h"
#include "testing/temp_drive.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Colour;
using test_support::ChildProcess;
using test_support::Clock;

const std::string kRequest = "[FromTestStand]  Jorn_ReSynch_L2TS";

class ReSynchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    fs::create_directories(root_ / "Orvex" / "Q7_Config");
    fs::create_directories(root_ / "Orvex" / "Q7_LOG");
    std::ofstream(root_ / "Orvex" / "Q7_Config" / "Auxi_Pre_ReSynch_L2TS.vio") << "! before the resynch\n";
    std::ofstream(root_ / "Orvex" / "Q7_Config" / "Auxi_Post_ReSynch_L2TS.vio") << "! after the resynch\n";
  }

  void TearDown() override {
    sim_.reset();
    CloseLogFile();
  }

  // Starts l1tcc-sim with args on port (0: a free one, which becomes port_).
  // Call through ASSERT_NO_FATAL_FAILURE: a stand-in that did not start ends
  // the test.
  void StartStandIn(std::vector<std::string> args, int port = 0) {
    args.insert(args.begin(), {"--port", std::to_string(port)});
    sim_ = std::make_unique<ChildProcess>(test_support::BuildProgram("tools/l1tcc-sim"), args);
    ASSERT_TRUE(sim_->started());
    const auto line = sim_->WaitForLine("listening on port ", 5s);
    ASSERT_TRUE(line.has_value()) << "l1tcc-sim did not start";
    port_ = std::stoi(line->substr(line->rfind(' ') + 1));
    ASSERT_TRUE(port == 0 || port_ == port);
  }

  level1::Address StandIn() const { return {"localhost", static_cast<std::uint16_t>(port_)}; }
  // The procedure as the station runs it, with its level-1 client for the stand-in.
  void Run() { AskLevel1ReSynch(StandIn(), [this] { ++repaints_; }); }
  // The procedure on a client of the test's own, whose pauses take no time.
  void RunWithoutPauses(TeqClient& client) { AskLevel1ReSynch(client, [this] { ++repaints_; }, sleeper_); }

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

  test_support::TempDrive drive_{"tavo-resynch"};
  const fs::path root_ = drive_.path();
  test_support::ScopedEnv config_{"CONFIG", "\\Orvex\\Q7_Config"};
  std::unique_ptr<ChildProcess> sim_;
  int port_ = 0;
  int repaints_ = 0;
  test_support::InstantSleeper sleeper_;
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
  int port = 0;  // every stand-in on the port of the first: one address, one client
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    capture_.Clear();
    ASSERT_NO_FATAL_FAILURE(StartStandIn(c.sim_args, port));
    port = port_;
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
    if (client == nullptr) client = &Level1Client("localhost", static_cast<std::uint16_t>(port));
    EXPECT_EQ(&Level1Client("localhost", static_cast<std::uint16_t>(port)), client);
    sim_.reset();
  }
  EXPECT_EQ(repaints_, 4);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->port(), port);

  // The log was flushed at the end of each run: the answer is in the file now.
  EXPECT_NE(test_support::ReadFile(output::LogFilePath()).find("E$L1 TCC Answer: Busy with a run"),
            std::string::npos);
}

TEST_F(ReSynchTest, NoAnswerWithinFiveSecondsIsShownAsTimedOutInRed) {
  ASSERT_NO_FATAL_FAILURE(StartStandIn({"--silent"}));
  TeqClient client(static_cast<std::uint16_t>(port_), "localhost");
  const auto begin = Clock::now();
  RunWithoutPauses(client);
  EXPECT_LT(Clock::now() - begin, 1s);
  // The start and send pauses, then 50 polls 100 ms apart.
  EXPECT_GE(sleeper_.asked_ms(), 500 + 100 + 5000);
  EXPECT_TRUE(sim_->WaitForLine("received <" + kRequest + ">", 2s).has_value());
  const auto answer = LineStarting("E$L1 TCC Answer: ");
  EXPECT_EQ(answer.text, "E$L1 TCC Answer: _Waiting for Reply<Timed out>");
  EXPECT_EQ(answer.colour, Colour::BrightRed);
  EXPECT_EQ(repaints_, 1);
  EXPECT_TRUE(Has("I$Done Executing Post-ReSynch VME IO Command File"));
}

TEST_F(ReSynchTest, UnreachableComputerAndMissingPreFileStillEndWithThePostFile) {
  // Nobody listens: a port of our own that refuses.
  test_support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  TeqClient client(static_cast<std::uint16_t>(refusing.port()), "localhost");
  fs::remove(root_ / "Orvex" / "Q7_Config" / "Auxi_Pre_ReSynch_L2TS.vio");

  const auto begin = Clock::now();
  RunWithoutPauses(client);
  EXPECT_LT(Clock::now() - begin, 8s);  // the client's 5 s send time-out

  const auto error = LineStarting("E$Error Sending Msg: ");
  EXPECT_EQ(error.text, "E$Error Sending Msg: " + kRequest);
  EXPECT_EQ(error.colour, Colour::BrightRed);
  EXPECT_EQ(LineStarting("E$Error: ").colour, Colour::BrightRed);  // the client's own line
  EXPECT_EQ(LineStarting("S$L1 TCC Answer").text, "<none>");
  EXPECT_EQ(LineStarting("E$L1 TCC Answer").text, "<none>");
  EXPECT_EQ(repaints_, 0);  // no wait, no repaint
  EXPECT_TRUE(Has("I$Error during Pre-ReSynch VME IO Command File"));
  EXPECT_TRUE(Has("I$Done Executing Post-ReSynch VME IO Command File"));
  // The host resolves: the refusal is the computer's, not its name's.
  EXPECT_EQ(LineStarting("E$L1 TCC host <").text, "<none>");
}

TEST_F(ReSynchTest, LeavingTheStationEndsThePreFilesSleepAndSendsNoRequest) {
  // -1 is read as 4294967295 ms.
  std::ofstream(root_ / "Orvex" / "Q7_Config" / "Auxi_Pre_ReSynch_L2TS.vio")
      << "MilliSecond_Sleep: -1\nRead_VME: 0x10\n";
  // The post file runs, and stops before its first command.
  std::ofstream(root_ / "Orvex" / "Q7_Config" / "Auxi_Post_ReSynch_L2TS.vio") << "Read_VME: 0x10\n";
  test_support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  TeqClient client(static_cast<std::uint16_t>(refusing.port()), "localhost");
  FileRunControl control;
  std::thread leaving([&control] {
    std::this_thread::sleep_for(200ms);
    control.Shutdown();  // as SIGTERM or the Exit button do
  });
  const auto begin = Clock::now();
  AskLevel1ReSynch(client, [this] { ++repaints_; }, control.sleeper(), &control);
  const auto took = Clock::now() - begin;
  leaving.join();
  EXPECT_LT(took, 4s);  // no sleep of weeks, no 5 s send time-out
  EXPECT_TRUE(Has("E$_ Command File Aborted at Line #2"));
  EXPECT_TRUE(Has("I$Error during Pre-ReSynch VME IO Command File"));
  EXPECT_TRUE(Has("I$Request to L1 TCC not sent: the station is leaving"));
  EXPECT_EQ(LineStarting("E$Error Sending Msg: ").text, "<none>");
  EXPECT_TRUE(Has("E$_ Command File Aborted at Line #1"));
  EXPECT_TRUE(Has("I$Error during Post-ReSynch VME IO Command File"));
}

TEST_F(ReSynchTest, AComputerNameThatDoesNotResolveIsNamedAfterTheSendError) {
  const std::string host = "l1tcc-nowhere.invalid";
  TeqClient client(52160, host.c_str());
  RunWithoutPauses(client);
  const auto lines = LinesFrom("E$Error Sending Msg: " + kRequest);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].text.rfind("E$L1 TCC host <" + host + "> does not resolve: ", 0), 0u)
      << lines[1].text;
  EXPECT_EQ(lines[1].colour, Colour::BrightRed);
  EXPECT_TRUE(Has("I$Done Executing Post-ReSynch VME IO Command File"));
}

}  // namespace
