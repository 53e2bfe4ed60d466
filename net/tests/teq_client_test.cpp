/*
 * Tests TeqClient against a local test TEQ server, a refusing port and an unreachable host,
 * checking the results of Send, GetReply, NoReply, ClearReply and Started, how long Send takes,
 * and the console lines the fixture captures. The client's threads write their lines
 * asynchronously, so the fixture counts exact captured lines and can poll until one appears. The
 * last test checks the process-wide lookups SelfClient, FindSelfClient and Level1Client, which
 * hand out one client per address.
 */
#include "net/teq_client.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "output/show.h"
#include "testing/eventually.h"
#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::Colour;
using test_support::Clock;
using test_support::RefusingPort;
using test_support::TestTeqServer;

class TeqClientTest : public ::testing::Test {
 protected:
  // Counts captured lines exactly equal to text; a line with anything more or less does not count.
  int Count(const std::string& text) const {
    const auto texts = capture_.Texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }

  // Waits (polling the console) until a line equal to text has been written.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout) const {
    // Eventually takes its timeout as an int of milliseconds, so 3s is passed as 3000.
    return test_support::Eventually([&] { return Count(text) > 0; }, static_cast<int>(timeout.count()));
  }

  // Builds the address phrase of the client's lines, e.g. "localhost" and 5000 give "localhost
  // Port #5000".
  static std::string Where(const std::string& host, int port) {
    return host + " Port #" + std::to_string(port);
  }

  // Collects the console lines written while the fixture lives, which Count and the tests read.
  output::ScopedCapture capture_;
};

TEST_F(TeqClientTest, FirstSendStartsTheThreadsAndSendsAfterStartDoNot) {
  TestTeqServer server;
  ASSERT_TRUE(server.started());
  // A null host makes the client address localhost, as the expected lines built with
  // Where("localhost", ...) show.
  TeqClient client(static_cast<std::uint16_t>(server.port()), nullptr);
  const std::string where = Where("localhost", server.port());
  const std::string starting = "I$Starting Threads for Client to " + where;

  auto begin = Clock::now();
  ASSERT_EQ(client.Send("first"), 0);
  EXPECT_GE(Clock::now() - begin, 600ms);  // 500 ms start pause and 100 ms end pause
  EXPECT_EQ(Count(starting), 1);
  EXPECT_EQ(Count("I$Teq Client Connection to " + where + " received: connection START message"), 1);
  EXPECT_EQ(client.Started(), 1);

  begin = Clock::now();
  // The second send skips the 500 ms start pause but keeps the 100 ms end pause, hence the window
  // from 100 ms up to 500 ms.
  ASSERT_EQ(client.Send("second"), 0);
  const auto second = Clock::now() - begin;
  EXPECT_GE(second, 100ms);
  EXPECT_LT(second, 500ms);
  EXPECT_EQ(Count(starting), 1);

  ASSERT_TRUE(server.WaitForReceived(2, 2s));
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TeqClientTest, FailedSendIsReportedInRedAndTheNextSendStartsAgain) {
  auto nobody = std::make_unique<RefusingPort>();
  const int port = nobody->port();
  ASSERT_NE(port, 0);
  TeqClient client(static_cast<std::uint16_t>(port), "127.0.0.1");
  const std::string where = Where("127.0.0.1", port);

  const auto begin = Clock::now();
  // Send gives 1 on failure and leaves Started at 0, which is why the later send starts the
  // threads a second time.
  EXPECT_EQ(client.Send("lost"), 1);
  EXPECT_LT(Clock::now() - begin, 8s);  // start pause, one 5 s send time-out, end pause
  EXPECT_EQ(client.Started(), 0);
  const auto lines = capture_.Lines();
  const auto error = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
    // rfind with position 0 only matches at the start, so this is a prefix test.
    return line.text.rfind("E$Error", 0) == 0;
  });
  ASSERT_NE(error, lines.end());
  EXPECT_EQ(error->colour, Colour::BrightRed);
  EXPECT_EQ(error->text, "E$Error: Timeout for Send to " + where);

  // The station comes up on that port: the next send starts again and goes through.
  nobody.reset();
  // The refusing socket is released first so the server can bind the same port the client already
  // targets.
  TestTeqServer server(port);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(client.Send("found"), 0);
  EXPECT_EQ(Count("I$Starting Threads for Client to " + where), 2);
  ASSERT_TRUE(server.WaitForReceived(1, 2s));
  EXPECT_EQ(server.Received().front(), "found");
}

TEST_F(TeqClientTest, OnlyTheLatestStringMessageIsTheReply) {
  TestTeqServer server;
  ASSERT_TRUE(server.started());
  TeqClient client(static_cast<std::uint16_t>(server.port()), nullptr);
  ASSERT_EQ(client.Send("ask"), 0);
  ASSERT_TRUE(server.WaitForReceived(1, 2s));
  ASSERT_EQ(server.SendToPeer("first"), teq::RESULT_OK);
  ASSERT_EQ(server.SendToPeer("second"), teq::RESULT_OK);

  std::string reply;
  // Replies arrive on the client's own thread, so this polls until "second" is seen; "first" may
  // be visible briefly before it.
  test_support::Eventually([&] { return client.GetReply(reply) == 0 && reply == "second"; }, 2000);
  EXPECT_EQ(reply, "second");
  EXPECT_EQ(client.NoReply(), 0);
  EXPECT_EQ(client.GetReply(reply), 0);  // reading does not consume it
  EXPECT_EQ(reply, "second");

  EXPECT_EQ(client.ClearReply(), 0);
  EXPECT_EQ(client.NoReply(), 1);
  reply = "untouched";
  EXPECT_EQ(client.GetReply(reply), 1);
  EXPECT_EQ(reply, "untouched");
}

TEST_F(TeqClientTest, EmptyReplyLeavesTheOutputAloneWithoutAnyConnection) {
  // No connection is attempted before a Send, so an unresolvable host with port 1 still yields a
  // quiet, empty client.
  TeqClient client(1, "nowhere.invalid");
  std::string out = "kept";
  EXPECT_EQ(client.GetReply(out), 1);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(client.NoReply(), 1);
  EXPECT_EQ(client.Started(), 0);
  EXPECT_TRUE(capture_.Texts().empty());  // construction connects to nothing and writes nothing
}

TEST_F(TeqClientTest, ServerRestartIsReportedAndTheClientReconnectsWithoutStartingAgain) {
  auto server = std::make_unique<TestTeqServer>();
  ASSERT_TRUE(server->started());
  const int port = server->port();
  TeqClient client(static_cast<std::uint16_t>(port), nullptr);
  const std::string where = Where("localhost", port);
  ASSERT_EQ(client.Send("before"), 0);

  // Destroying the server breaks the link; the client reports BROKEN and, once a server returns on
  // that port, RECONNECTED.
  server.reset();
  EXPECT_TRUE(WaitForLine("I$Teq Client Connection to " + where + " received: connection BROKEN message", 3s));
  server = std::make_unique<TestTeqServer>(port);
  ASSERT_TRUE(server->started());
  EXPECT_TRUE(WaitForLine("I$Teq Client Connection to " + where + " received: connection RECONNECTED message", 5s));
  EXPECT_EQ(client.Started(), 1);  // a break does not undo the proof

  ASSERT_EQ(client.Send("after"), 0);
  EXPECT_EQ(Count("I$Starting Threads for Client to " + where), 1);
  ASSERT_TRUE(server->WaitForReceived(1, 2s));
  EXPECT_EQ(server->Received().front(), "after");
}

TEST_F(TeqClientTest, ProcessWideClientsAreMadeOncePerAddress) {
  TestTeqServer server;
  ASSERT_TRUE(server.started());
  const auto port = static_cast<std::uint16_t>(server.port());
  // No client exists for this port until SelfClient makes one.
  EXPECT_EQ(FindSelfClient(port), nullptr);
  TeqClient& first = SelfClient(port);
  EXPECT_EQ(&SelfClient(port), &first);
  EXPECT_EQ(FindSelfClient(port), &first);
  EXPECT_EQ(first.host(), "localhost");
  EXPECT_EQ(first.port(), port);
  EXPECT_EQ(Count("I$Creating ZELT Connection Client"), 1);

  // Each address has its own client; the level-1 clients are apart from the self clients.
  const auto other = static_cast<std::uint16_t>(port + 1);
  EXPECT_NE(&SelfClient(other), &first);
  EXPECT_EQ(Count("I$Creating ZELT Connection Client"), 2);
  // Level1Client has its own table: it gives a client different from the self client for the same
  // port, and making it adds no "Creating ZELT Connection Client" line, so the count stays 2.
  TeqClient& level1 = Level1Client("localhost", port);
  EXPECT_NE(&level1, &first);
  EXPECT_EQ(&Level1Client("localhost", port), &level1);
  EXPECT_EQ(Count("I$Creating ZELT Connection Client"), 2);
}

}  // namespace
