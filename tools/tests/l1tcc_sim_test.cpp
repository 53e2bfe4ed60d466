/*
 * Runs the built l1tcc-sim and teq-send programs as child processes and checks one request and its
 * answer end to end. Each case starts the simulator on port 0, reads back the port it prints,
 * sends the request with teq-send --raw and compares teq-send's exit status and printed reply with
 * the lines the simulator logs for what it received and answered. Separate cases cover a delayed
 * answer, a silent simulator that leaves teq-send to time out with status 3, and an option set the
 * simulator refuses with 64.
 */
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Clock;

const std::string kSim = test_support::BuildProgram("tools/l1tcc-sim");
const std::string kTeqSend = test_support::BuildProgram("tools/teq-send");
// Always sent with --raw, so teq-send adds no command id and the simulator must log exactly this
// text, the two blanks included.
const std::string kRequest = "[FromTestStand]  Jorn_ReSynch_L2TS";

// Starts l1tcc-sim on a free port; the port it reports.
int StartSim(ChildProcess& sim) {
  EXPECT_TRUE(sim.started());
  // An empty result after 5 s makes StartSim return 0, which every caller rejects with ASSERT_NE
  // before using the port.
  const auto line = sim.WaitForLine("l1tcc-sim: listening on port ", 5s);
  if (!line) return 0;
  // The port is the text after the last blank: "l1tcc-sim: listening on port 40123" gives 40123.
  return std::stoi(line->substr(line->rfind(' ') + 1));
}

TEST(L1TccSim, AnswersEachRequestAsConfigured) {
  struct Case {
    std::vector<std::string> options;
    std::string answer;
  };
  // The first case takes the simulator's default answer; the second replaces it with --reply.
  const Case cases[] = {
      {{}, "[FromTestStand] Ok Jorn_ReSynch_L2TS granted"},
      {{"--reply", "[FromTestStand] Busy"}, "[FromTestStand] Busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildProcess sim(kSim, args);
    const int port = StartSim(sim);
    ASSERT_NE(port, 0);

    ChildProcess send(kTeqSend, {"--raw", "localhost:" + std::to_string(port), kRequest});
    // Status 0 even for "Busy": teq-send only counts a reply as refused when the word after its
    // first blank is "Bad", and here that word is "Busy".
    EXPECT_EQ(send.Wait(10s), 0);
    EXPECT_EQ(send.Lines(), std::vector<std::string>{c.answer});
    EXPECT_TRUE(sim.WaitForLine("l1tcc-sim: received <" + kRequest + ">", 2s).has_value());
    EXPECT_TRUE(sim.WaitForLine("l1tcc-sim: answered <" + c.answer + ">", 2s).has_value());

    // SIGTERM is the simulator's normal stop and must give exit status 0.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s), 0);
  }
}

TEST(L1TccSim, DelayedAndSilentStandIns) {
  {
    ChildProcess sim(kSim, {"--port", "0", "--delay", "700"});
    const int port = StartSim(sim);
    ASSERT_NE(port, 0);
    // Taken before teq-send starts, so the measured time spans the whole exchange, which must
    // include the 700 ms delay.
    const auto begin = Clock::now();
    ChildProcess send(kTeqSend, {"--raw", "localhost:" + std::to_string(port), "no prefix"});
    EXPECT_EQ(send.Wait(10s), 0);
    EXPECT_GE(Clock::now() - begin, 700ms);
    EXPECT_EQ(send.Lines(), std::vector<std::string>{"Ok no prefix granted"});
  }
  {
    ChildProcess sim(kSim, {"--port", "0", "--silent"});
    const int port = StartSim(sim);
    ASSERT_NE(port, 0);
    // With --timeout 1 teq-send stops waiting after one second and prints nothing, while the
    // simulator still logs that it received the request.
    ChildProcess send(kTeqSend, {"--raw", "--timeout", "1", "localhost:" + std::to_string(port), kRequest});
    EXPECT_EQ(send.Wait(10s), 3);
    EXPECT_TRUE(send.Lines().empty());
    EXPECT_TRUE(sim.WaitForLine("l1tcc-sim: received <" + kRequest + ">", 2s).has_value());
  }
  {
    // The simulator must reject these options together with 64 before it starts listening.
    ChildProcess bad(kSim, {"--silent", "--reply", "x"});
    EXPECT_EQ(bad.Wait(5s), 64);
  }
}

}  // namespace
