/*
 * Drives the built tavo-console viewer against an in-process TestTeqServer that plays the station.
 * Once connected, the viewer announces itself with one message; the server then pushes tagged
 * lines, and the test reads them back from the viewer's standard output. The cases cover plain
 * lines when the output is a pipe, finding the station again and announcing again after the server
 * is replaced on the same port, and the ANSI colour chosen for each tag under --colour.
 */
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestTeqServer;

const std::string kTavoConsole = test_support::BuildProgram("tools/tavo-console");

// Sends lines to the announced viewer and waits until the last one is printed.
void Show(TestTeqServer& server, ChildProcess& viewer, const std::vector<std::string>& lines,
          const std::string& last_printed) {
  // Waiting only for the last line relies on the viewer printing lines in the order they were
  // sent.
  for (const auto& line : lines) ASSERT_EQ(server.SendToPeer(line), 1) << line;
  ASSERT_TRUE(viewer.WaitForLine(last_printed, 5s).has_value()) << last_printed;
}

TEST(TavoConsole, PrintsPlainLinesWhenPipedAndAnnouncesItselfAgainAfterARestart) {
  auto server = std::make_unique<TestTeqServer>();
  ASSERT_TRUE(server->started());
  // Kept so the replacement server can listen on the same port the viewer keeps trying.
  const int port = server->port();
  ChildProcess viewer(kTavoConsole, {"localhost:" + std::to_string(port)});
  ASSERT_TRUE(viewer.started());
  // One received message is the viewer's announcement; no line is sent before it arrives.
  ASSERT_TRUE(server->WaitForReceived(1, 5s)) << "no announcement";

  Show(*server, viewer, {"I$one", "E$two", "-$three"}, "-$three");
  EXPECT_EQ(viewer.Lines(), (std::vector<std::string>{"I$one", "E$two", "-$three"}));

  // The station restarts on its port: the viewer finds it and announces again.
  server.reset();
  // The old server is destroyed first so its port is free again for the new one.
  server = std::make_unique<TestTeqServer>(port);
  ASSERT_TRUE(server->started());
  // A longer wait than for the first announcement, to leave room for the viewer's reconnection
  // attempts.
  ASSERT_TRUE(server->WaitForReceived(1, 8s)) << "no announcement after the restart";
  Show(*server, viewer, {"S$after the restart"}, "S$after the restart");
  EXPECT_EQ(viewer.Lines().back(), "S$after the restart");

  viewer.Signal(SIGTERM);
  EXPECT_EQ(viewer.Wait(5s), 0);
}

TEST(TavoConsole, ColoursFollowTheTagAndContinuationLinesKeepTheirs) {
  TestTeqServer server;
  ASSERT_TRUE(server.started());
  ChildProcess viewer(kTavoConsole, {"--colour", "localhost:" + std::to_string(server.port())});
  ASSERT_TRUE(server.WaitForReceived(1, 5s));

  const std::string reset = "\033[0m";
  struct Case {
    std::string line;
    std::string colour;
  };
  // A "-$" line takes the colour of the line before it: "-$of the error" is red like "E$error",
  // and "-$of the text" stays reset like "I$text".
  const std::vector<Case> cases = {
      {"E$error", "\033[91m"},   {"-$of the error", "\033[91m"}, {"W$warning", "\033[97m"},
      {"S$status", "\033[95m"},  {"M$message", "\033[93m"},      {"-$of the message", "\033[93m"},
      {"B$internal", "\033[94m"}, {"I$text", reset},              {"-$of the text", reset},
  };
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    lines.push_back(c.line);
    // Untagged-colour lines are still wrapped: "I$text" is expected as the reset code, the line
    // and the reset code again.
    expected.push_back(c.colour + c.line + reset);
  }
  Show(server, viewer, lines, "-$of the text");
  EXPECT_EQ(viewer.Lines(), expected);
}

}  // namespace
