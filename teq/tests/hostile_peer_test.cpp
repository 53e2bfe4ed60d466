// Peers that do not speak TEQ properly, against a real acceptor.
#include "teq/connection_messages.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connector.h"
#include "teq/wire_format.h"
#include "test_support.h"
#include "testing/raw_teq_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/eventually.h"

namespace teq {
namespace {

using Clock = std::chrono::steady_clock;

using std::chrono::milliseconds;
using test_support::Handshake;
using test_support::RawPeer;

// A header as a peer may write it: any magic, id and announced length.
std::string header_bytes(std::uint32_t magic, std::uint32_t id, std::uint32_t length) {
  // Passes the arguments in the order test_support::Header takes them, which differs from this
  // function's order.
  return test_support::Header(id, length, magic);
}

struct Echo {
  // Answers each request on its own connection with "re:" plus the request text, allowing 1.0 s
  // for the reply.
  void on(IPC_Message m) { m.reply(String_Message("re:" + String_Message(m).text()), 1.0); }
};

// Each case opens a raw socket, optionally sends a valid handshake, writes the case's bytes and
// optionally half-closes. The server must drop that peer within 3 s while an established client
// and a new client keep being served.
TEST(HostilePeer, AcceptorKeepsServingWhateverAPeerSends) {
  struct Case {
    const char* name;
    bool handshake_first;
    std::string bytes;
    bool half_close_after;
  };
  // Announces 100 body bytes that are never sent in full, so the substrings are cut-off headers,
  // and "close in the middle of a body" sends 10 of the 100 before half-closing.
  const std::string valid_header = header_bytes(IPC_HEADER_MAGIC, STRING_MESSAGE_ID, 100);
  const Case cases[] = {
      {"nothing at all", false, "", false},
      {"half a header", false, valid_header.substr(0, 16), false},
      {"wrong magic", false, header_bytes(0xDEADBEEF, CONN_INFO_ID, 33), false},
      {"huge length", false, header_bytes(IPC_HEADER_MAGIC, CONN_INFO_ID, 0xFFFFFFF0u), false},
      {"close in the handshake body", false, header_bytes(IPC_HEADER_MAGIC, CONN_INFO_ID, 33) + "abc", true},
      {"half a header after the handshake", true, valid_header.substr(0, 20), false},
      {"wrong magic after the handshake", true, header_bytes(0x1000E824, STRING_MESSAGE_ID, 4) + "abc", false},
      {"huge length after the handshake", true, header_bytes(IPC_HEADER_MAGIC, STRING_MESSAGE_ID, 0x7FFFFFFF), false},
      {"close in the middle of a body", true, valid_header + std::string(10, 'x'), true},
  };

  test::Recorder server_events;
  Echo echo;
  SOCK_Acceptor server(0);
  server.insert_cb(0, server_events.callback());
  server.insert_cb(STRING_MESSAGE_ID, Call_Mem_Fun_ID<Echo>(&echo, &Echo::on));
  server.set_processor(10, 5.0);
  // This 0.5 s receive time-out bounds how long the server waits on a peer that stalls mid-header
  // or mid-body.
  server.set_recver(0.5);
  server.set_sender(5, 5.0);
  ASSERT_TRUE(server.start(0.2));

  test::Recorder client_events;
  SOCK_Auto_Connector good(server.port(), "127.0.0.1", 0.1);
  good.insert_cb(STRING_MESSAGE_ID, client_events.callback());
  good.start_recver(5.0);
  ASSERT_EQ(good.connect(5.0, 0.1), RESULT_OK);

  // The good client's replies accumulate, so round n waits for the n-th reply in total.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.connected());
    if (c.handshake_first) {
      ASSERT_TRUE(peer.Send(Handshake()));
    }
    if (!c.bytes.empty()) {
      ASSERT_TRUE(peer.Send(c.bytes));
    }
    // Closing the write side gives the server end-of-stream inside the handshake or body rather
    // than a stall.
    if (c.half_close_after) peer.HalfClose();

    // The server drops the peer within the handshake or receive time-out...
    auto t0 = Clock::now();
    EXPECT_TRUE(peer.WaitClosed(milliseconds(3000)));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0);

    // ...while the established client is served as before,
    ++round;
    std::string text = "ping " + std::to_string(round);
    EXPECT_EQ(good.send_now(String_Message(text), 2.0), RESULT_OK);
    EXPECT_TRUE(client_events.wait_id(STRING_MESSAGE_ID, 5.0, round));
    // ...and a new client still gets in.
    SOCK_Connector fresh(server.port(), "127.0.0.1", false, 0.1);
    EXPECT_EQ(fresh.connect(2.0, 0.1), RESULT_OK);
  }
  // The good connection was never broken by any hostile peer.
  EXPECT_EQ(good.info().reconnected, 0u);

  // No hostile byte ever reached the application as a message.
  for (const IPC_Message& m : server_events.messages()) {
    if (m.id() != STRING_MESSAGE_ID) continue;
    // Only the good client's pings may reach the server as string messages; any other text would
    // be hostile bytes decoded as a message.
    EXPECT_EQ(String_Message(m).text().rfind("ping ", 0), 0u) << String_Message(m).text();
  }
}

}  // namespace
}  // namespace teq

namespace teq {
namespace {

// Records what the acceptor decided about peers before their handshake.
class Gatekeeper : public Acceptor_Observer {
 public:
  // Both notifications are ignored here; only admit and peer_refused matter to the test.
  void connection_refused(const Connection_Info&, const char*) override {}
  void peer_not_reading(const Connection_Info&, double) override {}
  // Read by the acceptor's thread while the test flips it, hence the atomic.
  bool admit(const sockaddr*, int) override { return admitting.load(); }
  // Called from the acceptor's side, so the list is guarded by the mutex that the test's readers
  // take too.
  void peer_refused(const std::string& address, int, const char* reason) override {
    std::lock_guard<std::mutex> lock(mutex);
    refused.push_back(address + " " + reason);
  }
  std::size_t refused_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return refused.size();
  }
  std::string last_refused() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns an empty string when nothing has been refused yet.
    return refused.empty() ? "" : refused.back();
  }

  std::atomic<bool> admitting{true};
  std::mutex mutex;
  std::vector<std::string> refused;
};

TEST(HostilePeer, PeersBeyondTheLimitsOrNotAdmittedAreClosedBeforeTheirHandshake) {
  Gatekeeper gate;
  Echo echo;
  SOCK_Acceptor server(0);
  server.insert_cb(STRING_MESSAGE_ID, Call_Mem_Fun_ID<Echo>(&echo, &Echo::on));
  server.set_processor(10, 5.0);
  server.set_recver(5.0);
  server.set_sender(5, 5.0);
  server.set_observer(&gate);
  // The 3 here allows three connections from one host, which is how many the test opens below.
  server.set_connection_limits(3, 0);
  ASSERT_TRUE(server.start(0.2));

  // Three from this host are served; the fourth is closed at once, unanswered.
  std::vector<std::unique_ptr<RawPeer>> served;
  // Each of the three sends a handshake, so the server counts them as served connections.
  for (int i = 0; i < 3; ++i) {
    served.push_back(std::make_unique<RawPeer>(server.port()));
    ASSERT_TRUE(served.back()->Send(Handshake()));
  }
  // Waits until all three are registered, so that the fourth is surely over the limit.
  ASSERT_TRUE(test_support::Eventually([&] { return server.connection_count() == 3; }));
  RawPeer fourth(server.port());
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(fourth.WaitClosed(milliseconds(2000)));
  ASSERT_EQ(gate.refused_count(), 1u);
  // The refusal names the peer's address and the per-host reason.
  EXPECT_EQ(gate.last_refused(), "127.0.0.1 its host has as many connections as one host may have");

  // One leaves: the next one gets its place.
  served.pop_back();
  SOCK_Connector next(server.port(), "127.0.0.1", false, 0.1);
  // Retries for up to 5000 ms with 0.5 s attempts, since the freed slot appears only after the
  // server handles the close.
  EXPECT_TRUE(test_support::Eventually([&] { return next.connect(0.5, 0.1) == RESULT_OK; }, 5000));

  // A host the application does not admit never reaches the handshake.
  gate.admitting = false;
  RawPeer stranger(server.port());
  ASSERT_TRUE(stranger.connected());
  EXPECT_TRUE(stranger.WaitClosed(milliseconds(2000)));
  // Polls because the refusal may be recorded after the peer already sees its socket closed.
  EXPECT_TRUE(test_support::Eventually(
      [&] { return gate.last_refused() == "127.0.0.1 its host is not allowed to connect"; }));
}

}  // namespace
}  // namespace teq
