#include "net/remote_console_server.h"

#include <chrono>
#include <functional>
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
  // The console's line that names it comes before the line written after it
  // announced itself. (A connection line of a peer whose handshake the server
  // finishes meanwhile may come anywhere: handshakes run on their own threads.)
  const std::string announced = std::string("I$") + remote_console::kNewViewerText;
  auto index_of = [&](const std::function<bool(const std::string&)>& match) {
    const auto lines = first.received();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (match(lines[i].text)) return static_cast<int>(i);
    return -1;
  };
  auto naming = [&](const std::string& text) { return text.rfind(announced, 0) == 0; };
  auto later = [](const std::string& text) { return text == "E$from another thread"; };
  ASSERT_TRUE(Eventually([&] { return index_of(later) >= 0; }));
  EXPECT_GE(index_of(naming), 0);
  EXPECT_LT(index_of(naming), index_of(later));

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

  // The console named the second viewer, by its address and process, and the
  // first one got a last line naming the same viewer.
  std::string second_name;
  for (const auto& r : second.received())
    if (r.text.rfind(announced, 0) == 0) second_name = r.text.substr(announced.size());
  ASSERT_FALSE(second_name.empty());
  const int second_port = second.connector().info().local_port;
  EXPECT_NE(second_name.find(":" + std::to_string(second_port) + "> of process <"), std::string::npos)
      << second_name << " " << second_port;
  EXPECT_TRUE(Eventually([&] {
    const auto r = first.received();
    return r.back().text == remote_console::kReplacedText + second_name;
  })) << first.received().back().text;
  bool on_console = false;
  for (const std::string& line : cap_.Texts()) on_console = on_console || line == announced + second_name;
  EXPECT_TRUE(on_console);
}

// A viewer that reads receives every line of a burst far longer than any
// fixed line count, in order, and nothing is counted as not sent.
TEST_F(RemoteConsoleTest, AReadingViewerReceivesAWholeBurstInOrder) {
  TestPeer viewer(server_.bound_port());
  Announce(viewer);
  constexpr int kLines = 6000;
  for (int i = 0; i < kLines; ++i) ShowText("Read  : line " + std::to_string(i));
  ShowText("Done after Executing");
  // After the line that names the viewer.
  ASSERT_TRUE(viewer.WaitFor(1 + kLines + 1, 20000)) << viewer.received().size() << " lines arrived";
  const auto received = viewer.received();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(received[1 + i].text, "I$Read  : line " + std::to_string(i));
  EXPECT_EQ(received[1 + kLines].text, "I$Done after Executing");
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
  // The line that names the viewer, the lines before the gap in order, then
  // one notice, then the lines after it.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].text.rfind(std::string("I$") + remote_console::kNewViewerText, 0), 0u);
  std::size_t i = 1;
  for (; i < received.size() && received[i].text.rfind("I$L", 0) == 0; ++i)
    ASSERT_EQ(received[i].text, "I$L" + std::to_string(i - 1) + " " + fill);
  ASSERT_LT(i, received.size());
  const std::string notice = received[i].text;
  ASSERT_EQ(notice.rfind(prefix, 0), 0u) << notice;
  const std::uint64_t missed = std::stoull(notice.substr(prefix.size()));
  EXPECT_EQ(notice, prefix + std::to_string(missed) + remote_console::kMissedSuffix);
  // Every line written is either received or counted in the notice: the
  // line naming the viewer, the written lines, the stall warning, the last.
  const std::size_t after = received.size() - i - 1;
  EXPECT_EQ(i + missed + after, 1 + static_cast<std::size_t>(written) + 1 + 1);
  EXPECT_EQ(received.back().text, "I$after the stall");
  EXPECT_EQ(forwarder.dropped(), missed);

  int warnings = 0;
  for (const std::string& line : cap.Texts())
    if (line == std::string("W$") + remote_console::kStalledText) ++warnings;
  EXPECT_EQ(warnings, 1);
}

}  // namespace
