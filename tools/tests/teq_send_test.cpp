/*
 * Tests the teq-send tool end to end by starting the built program as a child process against a
 * TestTeqServer on a free port, whose answer function plays the station. Each test builds an
 * argument list, runs the tool through TeqSend, then compares the exit status, the lines printed
 * on standard output and the commands the server received. The statuses checked are 0 when every
 * command is accepted, 1 when any reply is refused, 2 with no connection, 3 with no reply in time,
 * and 64 for a bad command line.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::TestTeqServer;

const std::string kTeqSend = test_support::BuildProgram("tools/teq-send");

// Answers like the station: the id, a blank, the five-character status field
// and a text; commands containing "refuse" are refused.
std::optional<std::string> StationAnswer(const std::string& command) {
  // A command that is empty or only blanks gets the fixed no-id rejection under id 000000, as in
  // the --raw "   " case.
  if (command.find_first_not_of(' ') == std::string::npos)
    return "000000 Bad <No Command ID found in ZELT Message>";
  // The id is the text before the first blank; with no blank, find gives npos and substr keeps the
  // whole command.
  const std::string id = command.substr(0, command.find(' '));
  // "Bad" plus two blanks and "Ok" plus three keep the status field five characters wide.
  if (command.find("refuse") != std::string::npos) return id + " Bad  <refused>";
  return id + " Ok   done";
}

struct SendRun {
  int status;
  std::vector<std::string> out;
};

// Input is written only when non-empty, and standard input is closed by default so a tool reading
// commands from it sees end of file; the wait is capped at 20 seconds.
SendRun TeqSend(const std::vector<std::string>& args, const std::string& input = "", bool close_input = true) {
  ChildProcess child(kTeqSend, args);
  EXPECT_TRUE(child.started());
  if (!input.empty()) child.WriteStdin(input);
  if (close_input) child.CloseStdin();
  const int status = child.Wait(20s);
  return {status, child.Lines()};
}

std::string At(int port) { return "localhost:" + std::to_string(port); }

TEST(TeqSend, SendsEachCommandWithAnIdAndPrintsItsReply) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> sent;
    std::vector<std::string> printed;
    int status;
  };
  // A leading word of digits, or digits then a colon, is kept as the id, while "12a" or text gets
  // a numbered one; with --raw the text is sent unchanged, so the station takes "no" as the id.
  const Case cases[] = {
      {{"L2Script: run.l2s"}, {"000001 L2Script: run.l2s"}, {"000001 Ok   done"}, 0},
      {{"1234 refuse this"}, {"1234 refuse this"}, {"1234 Bad  <refused>"}, 1},
      {{"12:colon"}, {"12:colon"}, {"12:colon Ok   done"}, 0},
      {{"12a not an id"}, {"000001 12a not an id"}, {"000001 Ok   done"}, 0},
      {{"--raw", "no id here"}, {"no id here"}, {"no Ok   done"}, 0},
      {{"--raw", "   "}, {"   "}, {"000000 Bad <No Command ID found in ZELT Message>"}, 1},
      // A refused command does not stop the ones after it.
      {{"first", "77 refuse", "second"},
       {"000001 first", "77 refuse", "000002 second"},
       {"000001 Ok   done", "77 Bad  <refused>", "000002 Ok   done"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.back());
    TestTeqServer server(0, StationAnswer);
    ASSERT_TRUE(server.started());
    std::vector<std::string> args = c.texts;
    // The address goes after --raw when present, else first: {"--raw","no id here"} becomes
    // {"--raw","localhost:N","no id here"}.
    const auto host = args.begin() + (args.front() == "--raw" ? 1 : 0);
    args.insert(host, At(server.port()));
    const SendRun run = TeqSend(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(server.Received(), c.sent);
  }
}

TEST(TeqSend, ReadsCommandsFromStandardInputWhenGivenNone) {
  TestTeqServer server(0, StationAnswer);
  ASSERT_TRUE(server.started());
  // The trailing CR is dropped and the empty and blank lines are skipped, so only two commands
  // reach the server.
  const SendRun run = TeqSend({At(server.port())}, "first\r\n\n   \n42 second\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"000001 first", "42 second"}));
  EXPECT_EQ(run.out, (std::vector<std::string>{"000001 Ok   done", "42 Ok   done"}));
}

TEST(TeqSend, OnlyTheReplyToTheCommandCountsAndItIsAwaited) {
  // The server first sends an unrelated message, then answers late.
  std::atomic<TestTeqServer*> self{nullptr};
  TestTeqServer server(0, [&](const std::string& command) -> std::optional<std::string> {
    self.load()->SendToPeer("unrelated");
    std::this_thread::sleep_for(400ms);
    return StationAnswer(command);
  });
  // Set before the tool starts, so no command can reach the handler while the pointer is still
  // null.
  self = &server;
  ASSERT_TRUE(server.started());
  const auto begin = Clock::now();
  const SendRun run = TeqSend({At(server.port()), "5 slow"});
  // At least 400ms shows the tool ignored the unrelated message and kept waiting for the reply
  // carrying id 5.
  EXPECT_GE(Clock::now() - begin, 400ms);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, (std::vector<std::string>{"5 Ok   done"}));
}

TEST(TeqSend, NoConnectionAndNoReplyEndWithTheirOwnStatus) {
  {
    // Nothing accepts on this port, so the tool must fail fast with status 2 and print nothing.
    test_support::RefusingPort nobody;
    const auto begin = Clock::now();
    const SendRun run = TeqSend({"--timeout", "1", At(nobody.port()), "lost"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_LT(Clock::now() - begin, 5s);
  }
  {
    // Never answers, so the tool must give up after the 1-second timeout with status 3 without
    // sending the second command.
    TestTeqServer silent(0, [](const std::string&) { return std::nullopt; });
    ASSERT_TRUE(silent.started());
    const auto begin = Clock::now();
    const SendRun run = TeqSend({"--timeout", "1", At(silent.port()), "7 unheard", "8 never sent"});
    const auto took = Clock::now() - begin;
    EXPECT_EQ(run.status, 3);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(silent.Received(), (std::vector<std::string>{"7 unheard"}));
  }
  // A port that is not a number and a missing host both end with 64.
  EXPECT_EQ(TeqSend({"localhost:notaport", "x"}).status, 64);
  EXPECT_EQ(TeqSend({}).status, 64);
}

}  // namespace
