/*
 * Tests OnZeltCommand directly, and through TeqServer connections that test peers open to the port
 * the server reports. The direct tests compare whole reply texts and captured console lines for
 * ids, keywords, limits and refusals. The loopback tests use Eventually to wait for console lines
 * that can appear after a call returns. The last test checks that a console viewer that never
 * reads makes the forwarder drop lines rather than hold up ShowText or run-control replies.
 */
#include "runcontrol/zelt_server.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/remote_console_server.h"
#include "output/show.h"
#include "net/teq_server.h"
#include "testing/eventually.h"
#include "testing/teq_test_peer.h"

namespace {

using test_support::Eventually;

// Runs one command and returns its reply, expecting a return of 0 and send set to 1 even for
// refused commands; the 'x' fill means the string holds only what the handler wrote before its
// terminator.
std::string Reply(const char* text) {
  char reply[teq_server::kReplySize];
  std::fill(std::begin(reply), std::end(reply), 'x');
  int send = 0;
  EXPECT_EQ(OnZeltCommand(text, reply, &send), 0);
  EXPECT_EQ(send, 1);
  return reply;
}

// The reply is the id, one space, the status padded to five characters ("Ok   ", "Bad  "), then
// the messages; without an id it starts with six zeros and "Bad " with a single space.
TEST(OnZeltCommand, SplitsTheIdAndLaysOutTheReply) {
  const std::string long_id(40, 'a');
  struct Case {
    std::string text;
    std::string reply;
  } cases[] = {
      {"1234 TrgMgr_Ignore_Brisk", "1234 Ok   <TrgMgr Set Ignore Brisk><Done>"},
      {"99 L2Script Delta", "99 Ok   "},
      {"  \t7 TrgMgr_Include_Brisk", "7 Ok   <TrgMgr Set Include Brisk><Done>"},
      {"1 Start_Run", "1 Bad  <Keyword Illegal at Start of Command at Char #1 in Command String>"},
      // The id ends at a delimiter; the handler gets the text from the colon on.
      {"12:L2Script", "12 Bad  <ZELT Command does not start with known Keyword>"},
      {"5", "5 Bad  <No ZELT Command found after Command ID>"},
      {"", "000000 Bad <No Command ID found in ZELT Message>"},
      {" \t ", "000000 Bad <No Command ID found in ZELT Message>"},
      // An id of 32 or more characters has length 0: the handler gets all of it.
      {long_id + " L2Script", " Bad  <No ZELT Command found after Command ID>"},
      {"[FromDialog] TrgMgr_Ignore_Brisk", "[FromDialog] Ok   <TrgMgr Set Ignore Brisk><Done>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reply(c.text.c_str()), c.reply) << c.text;
}

TEST(OnZeltCommand, RefusesCommandsBeyondTheLengthAndTokenLimits) {
  const std::string limit = "<ZELT Command longer than the Limit of 65536 Characters>";
  // Pads text with 'x' to exactly length characters; L2Script takes free text after it, so only
  // the length limit can refuse these.
  auto padded = [](std::string text, std::size_t length) {
    text.resize(length, 'x');
    return text;
  };
  // numbers(4094) makes 4095 tokens, one under the limit, so Parse later refuses Start_Run at its
  // first number, char #11; numbers(4096) is refused when the 4096th number arrives with 4096
  // tokens already stored, at 9 + 2 * 4096 = 8201.
  auto numbers = [](int count) {
    std::string text = "3 Start_Run";
    for (int i = 0; i < count; ++i) text += " 5";
    return text;
  };
  // The handler gets " Start_Run 5 5 ...": the n-th number stands at 9 + 2n.
  const std::string too_many = "<More Tokens than the Limit of 4096 at Char #" +
                               std::to_string(9 + 2 * 4096) + " in Command String>";
  struct Case {
    std::string name;
    std::string text;
    std::string reply;
  } cases[] = {
      {"at the length limit", padded("1 L2Script ", 65536), "1 Ok   "},
      {"one over it", padded("1 L2Script ", 65537), "1 Bad  " + limit},
      {"16 MiB", padded("2 Start_Run ( ( (", 16u << 20), "2 Bad  " + limit},
      {"tokens up to the limit", numbers(4094),
       "3 Bad  <Keyword Illegal at Start of Command at Char #11 in Command String>"},
      {"one token over", numbers(4096), "3 Bad  " + too_many},
  };
  for (const Case& c : cases) {
    output::ScopedCapture cap;
    EXPECT_EQ(Reply(c.text.c_str()), c.reply) << c.name;
    // The console shows the start of a refused long text, not all of it.
    for (const std::string& line : cap.Texts()) EXPECT_LT(line.size(), 65600u) << c.name;
  }
}

TEST(OnZeltCommand, ShowsEachCommandWithItsCountInYellow) {
  output::ScopedCapture cap;
  // The count is shared by every command in the process, so it is read first and the next value is
  // expected, right-aligned in five columns.
  const std::uint32_t before = ZeltCommandCount();
  Reply("1234 TrgMgr_Ignore_Brisk");
  Reply("   ");
  const auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 5u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "M$Receive Msg  #%5u : 1234 TrgMgr_Ignore_Brisk", before + 1);
  EXPECT_EQ(lines[0].text, expected);
  EXPECT_EQ(lines[0].colour, platform::Colour::BrightYellow);
  EXPECT_EQ(lines[1].text, "S$<TrgMgr Set Ignore Brisk>");
  EXPECT_EQ(lines[2].text, "I$<Done>");
  EXPECT_EQ(lines[3].text.rfind("M$Receive Msg  #", 0), 0u);
  EXPECT_EQ(lines[4].text, "E$_No Command ID found in ZELT Message");
  EXPECT_EQ(lines[4].colour, platform::Colour::BrightRed);
}

class ZeltServerLoopback : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start(), 0); }
  bool ConsoleHas(const std::string& prefix) {
    const auto texts = cap_.Texts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }
  // Declared before server_, so the capture is built first and outlives the server, still catching
  // its lines while it shuts down.
  output::ScopedCapture cap_;
  // Port 0 here: peers connect through bound_port, while the console lines name the port as #0.
  TeqServer server_{0, TeqServer::TextCallback(OnZeltCommand)};
};

TEST_F(ZeltServerLoopback, AnswersEachPeerOnItsOwnConnectionWithTheRequestNumber) {
  TestPeer a(server_.bound_port());
  TestPeer b(server_.bound_port());
  std::uint32_t no_a = 0, no_b = 0;
  ASSERT_EQ(a.Send("1 TrgMgr_Ignore_Brisk", &no_a), teq::RESULT_OK);
  ASSERT_EQ(b.Send("2 Start_Run", &no_b), teq::RESULT_OK);
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1));
  EXPECT_EQ(a.received()[0].text, "1 Ok   <TrgMgr Set Ignore Brisk><Done>");
  EXPECT_EQ(a.received()[0].reply_no, no_a);
  EXPECT_EQ(b.received()[0].text,
            "2 Bad  <Keyword Illegal at Start of Command at Char #1 in Command String>");
  EXPECT_EQ(b.received()[0].reply_no, no_b);
  // The current peer is the connection of the latest string message.
  EXPECT_TRUE(server_.HavePeer());

  // Polls until the START line appears; the advertised line is then checked once, without waiting.
  EXPECT_TRUE(Eventually([&] { return ConsoleHas("I$ Teq Server on port #0: connection  START from process <Tavo:"); }));
  EXPECT_TRUE(ConsoleHas("I$_advertized as <Tavo> Version <V9_2_K> using TEQ Version <v00-00-05>"));
}

TEST_F(ZeltServerLoopback, APeerThatGoesAwayIsReportedAndForgotten) {
  {
    TestPeer a(server_.bound_port());
    ASSERT_EQ(a.Send("1 L2Script"), teq::RESULT_OK);
    ASSERT_TRUE(a.WaitFor(1));
  }
  // Leaving the block destroys the peer and closes its connection; once STOP is shown, SendString
  // has no peer to reach and returns 1.
  EXPECT_TRUE(Eventually([&] { return ConsoleHas("I$ Teq Server on port #0: connection   STOP from process <"); }));
  EXPECT_EQ(server_.SendString("nobody"), 1);
  EXPECT_FALSE(server_.HavePeer());
}

TEST_F(ZeltServerLoopback, OtherMessagesAreSummarised) {
  TestPeer a(server_.bound_port());
  const char bytes[3] = {1, 2, 3};
  ASSERT_EQ(a.connector().send_now(teq::Opaque_Message(bytes, 3), 2.0), teq::RESULT_OK);
  EXPECT_TRUE(Eventually([&] { return ConsoleHas("I$ Teq Server on port #0 received: Message ID= 1 - No="); }));
}

// A remote console viewer that stops reading must not slow the console
// writers, nor the commands of run control.
TEST(ZeltServerBesideARemoteConsole, AStalledViewerSlowsNeitherTheConsoleNorRunControl) {
  output::ScopedCapture cap;
  TeqServer console(0, TeqServer::TextCallback(nullptr));
  ASSERT_EQ(console.Start(), 0);
  RemoteConsoleForwarder forwarder(console);
  output::SetRemoteConsoleTarget(&forwarder);
  // Declared after forwarder, so the target is cleared before the forwarder is destroyed, also
  // when an ASSERT returns early.
  struct Detach {
    ~Detach() { output::SetRemoteConsoleTarget(nullptr); }
  } detach;

  TeqServer zelt(0, TeqServer::TextCallback(OnZeltCommand));
  ASSERT_EQ(zelt.Start(), 0);
  TestPeer run_control(zelt.bound_port());
  // A first command confirms the run-control path works before the viewer stalls.
  ASSERT_EQ(run_control.Send("1 L2Script"), teq::RESULT_OK);
  ASSERT_TRUE(run_control.WaitFor(1));

  // This peer never reads, so the forwarder's writes to it back up once the socket buffers fill.
  auto stalled = std::make_unique<TestPeer>(console.bound_port(), /*reading=*/false);
  ASSERT_EQ(stalled->Send("hello"), teq::RESULT_OK);
  ASSERT_TRUE(Eventually([&] { return console.HavePeer(); }));

  // Far more than the socket buffers hold: without the queue every line
  // would wait for the viewer. Written until the queue is full as well.
  const std::string text(150, 'x');
  const auto start = std::chrono::steady_clock::now();
  // At least 20000 lines, about 3 MB, then more until the forwarder reports a drop, up to 400000
  // lines; a drop shows the queue filled and discarded lines instead of blocking ShowText.
  for (int i = 0; i < 20000 || (forwarder.dropped() == 0 && i < 400000); ++i) ShowText(text);
  const auto writing = std::chrono::steady_clock::now() - start;
  EXPECT_LT(writing, std::chrono::seconds(5));
  EXPECT_GT(forwarder.dropped(), 0u);

  const auto asked = std::chrono::steady_clock::now();
  // OnZeltCommand writes console lines too, so this reply must not wait behind the stalled viewer
  // either.
  ASSERT_EQ(run_control.Send("2 TrgMgr_Ignore_Brisk"), teq::RESULT_OK);
  ASSERT_TRUE(run_control.WaitFor(2, 2000));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(run_control.received()[1].text, "2 Ok   <TrgMgr Set Ignore Brisk><Done>");
  stalled.reset();  // lets the forwarder's pending write fail at once
}

}  // namespace
