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

}  // namespace
