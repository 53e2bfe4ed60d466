#include "net/remote_console_server.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "output/show.h"
#include "net/teq_server.h"
#include "testing/eventually.h"
#include "testing/teq_test_peer.h"

namespace {

using test_support::Eventually;

class RemoteConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), 0);
    output::SetRemoteConsoleTarget(&forwarder_);
  }
  void TearDown() override { output::SetRemoteConsoleTarget(nullptr); }

  // Announces peer as the remote console and waits until the server knows it.
  void Announce(TestPeer& peer) {
    ASSERT_EQ(peer.Send("hello"), teq::RESULT_OK);
    ASSERT_TRUE(Eventually([&] { return server_.HavePeer(); }));
  }

  output::ScopedCapture cap_;
  TeqServer server_{0, TeqServer::TextCallback(nullptr)};
  RemoteConsoleForwarder forwarder_{server_};
};

TEST_F(RemoteConsoleTest, LinesReachTheLatestAnnouncerOnly) {
  TestPeer silent(server_.bound_port());
  ASSERT_EQ(silent.connector().connect(2.0, 0.1), 1);
  ShowText("before anyone announced");
  EXPECT_EQ(SendRemoteConsole("I$x"), 1);  // no usable peer yet

  TestPeer first(server_.bound_port());
  Announce(first);
  std::thread([] { ShowError("from another thread"); }).join();
  ASSERT_TRUE(first.WaitFor(1));
  EXPECT_EQ(first.received()[0].text, "E$from another thread");

  TestPeer second(server_.bound_port());
  Announce(second);
  ASSERT_TRUE(Eventually([&] {
    ShowText("probe");
    forwarder_.WaitIdle(1000);
    return !second.received().empty();
  }));
  ShowWarning("only for the second");
  ASSERT_TRUE(forwarder_.WaitIdle(2000));
  // Connection lines of the other peers may come before or after it.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : second.received())
      if (r.text == "W$only for the second") return true;
    return false;
  }));
  for (const auto& r : first.received()) EXPECT_NE(r.text, "W$only for the second");
  EXPECT_TRUE(silent.received().empty());
}

// A viewer that reads receives every line of a burst far longer than any
// fixed line count, in order, and nothing is counted as not sent.
TEST_F(RemoteConsoleTest, AReadingViewerReceivesAWholeBurstInOrder) {
  TestPeer viewer(server_.bound_port());
  Announce(viewer);
  constexpr int kLines = 6000;
  for (int i = 0; i < kLines; ++i) ShowText("Read  : line " + std::to_string(i));
  ShowText("Done after Executing");
  ASSERT_TRUE(viewer.WaitFor(kLines + 1, 20000)) << viewer.received().size() << " lines arrived";
  const auto received = viewer.received();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(received[i].text, "I$Read  : line " + std::to_string(i));
  EXPECT_EQ(received[kLines].text, "I$Done after Executing");
  EXPECT_EQ(forwarder_.dropped(), 0u);
}

// A viewer that stops reading loses only what no longer fits the queue; when
// it reads again it is told first how many lines it missed, and the
// station's console says once that the viewer stalled.
TEST(RemoteConsoleStall, AViewerThatReadsAgainIsToldWhatItMissed) {
  output::ScopedCapture cap;
  TeqServer server(0, TeqServer::TextCallback(nullptr));
  ASSERT_EQ(server.Start(), 0);
  RemoteConsoleForwarder forwarder(server, 64 * 1024);
  output::SetRemoteConsoleTarget(&forwarder);
  struct Detach {
    ~Detach() { output::SetRemoteConsoleTarget(nullptr); }
  } detach;

  TestPeer viewer(server.bound_port(), /*reading=*/false);
  ASSERT_EQ(viewer.Send("hello"), teq::RESULT_OK);
  ASSERT_TRUE(Eventually([&] { return server.HavePeer(); }));

  // Until the socket buffers and the queue are full, then a little more.
  const std::string fill(140, 'x');
  int written = 0;
  while (forwarder.dropped() == 0 && written < 400000) ShowText("L" + std::to_string(written++) + " " + fill);
  ASSERT_GT(forwarder.dropped(), 0u);
  for (int i = 0; i < 100; ++i) ShowText("L" + std::to_string(written++) + " " + fill);
  // The forwarder waits up to 5 s for the viewer: read again well before.
  // The notice comes as soon as the queue has drained, with no further line.
  viewer.connector().start_recver(0.2);
  const std::string prefix = remote_console::kMissedPrefix;
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : viewer.received())
      if (r.text.rfind(prefix, 0) == 0) return true;
    return false;
  }, 20000));
  ShowText("after the stall");

  ASSERT_TRUE(Eventually([&] {
    const auto r = viewer.received();
    return !r.empty() && r.back().text == "I$after the stall";
  }, 20000));
  const auto received = viewer.received();
  // Lines before the gap in order, then one notice, then the lines after it.
  std::size_t i = 0;
  for (; i < received.size() && received[i].text.rfind("I$L", 0) == 0; ++i)
    ASSERT_EQ(received[i].text, "I$L" + std::to_string(i) + " " + fill);
  ASSERT_LT(i, received.size());
  const std::string notice = received[i].text;
  ASSERT_EQ(notice.rfind(prefix, 0), 0u) << notice;
  const std::uint64_t missed = std::stoull(notice.substr(prefix.size()));
  EXPECT_EQ(notice, prefix + std::to_string(missed) + remote_console::kMissedSuffix);
  // Every line written is either received or counted in the notice: the
  // written lines, the stall warning.
  const std::size_t after = received.size() - i - 1;
  EXPECT_EQ(i + missed + after, static_cast<std::size_t>(written) + 1 + 1);
  EXPECT_EQ(received.back().text, "I$after the stall");
  EXPECT_EQ(forwarder.dropped(), missed);

  int warnings = 0;
  for (const std::string& line : cap.Texts())
    if (line == std::string("W$") + remote_console::kStalledText) ++warnings;
  EXPECT_EQ(warnings, 1);
}

}  // namespace
