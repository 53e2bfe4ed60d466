// Peers that do not speak TEQ properly, against a real acceptor.
#include "teq/connection_messages.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connector.h"
#include "teq/wire_format.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/eventually.h"

namespace teq {
namespace {

using Clock = std::chrono::steady_clock;

std::string header_bytes(std::uint32_t magic, std::uint32_t id, std::uint32_t length) {
  std::uint32_t words[8] = {magic, 0, id, 32, length, 1, 0, IPC_HEADER_MAGIC};
  std::string out(32, '\0');
  for (int i = 0; i < 8; ++i) {
    std::uint32_t w = htonl(words[i]);
    std::memcpy(&out[4 * i], &w, 4);
  }
  return out;
}

std::string handshake_bytes() {
  Conn_Info_Msg info;
  unsigned char head[IPC_HEADER_SIZE];
  info.write_header(head);
  return std::string(reinterpret_cast<char*>(head), IPC_HEADER_SIZE) + std::string(info.data(), info.length());
}

// A plain TCP peer under the test's control.
class Raw_Peer {
 public:
  explicit Raw_Peer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw_Peer() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  // Reads (and drops) what the server sends until it closes; false if it stays open.
  bool wait_closed(double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    char buf[512];
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

struct Echo {
  void on(IPC_Message m) { m.reply(String_Message("re:" + String_Message(m).text()), 1.0); }
};

TEST(HostilePeer, AcceptorKeepsServingWhateverAPeerSends) {
  struct Case {
    const char* name;
    bool handshake_first;
    std::string bytes;
    bool half_close_after;
  };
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
  server.set_recver(0.5);
  server.set_sender(5, 5.0);
  ASSERT_TRUE(server.start(0.2));

  test::Recorder client_events;
  SOCK_Auto_Connector good(server.port(), "127.0.0.1", 0.1);
  good.insert_cb(STRING_MESSAGE_ID, client_events.callback());
  good.start_recver(5.0);
  ASSERT_EQ(good.connect(5.0, 0.1), RESULT_OK);

  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw_Peer peer(server.port());
    ASSERT_TRUE(peer.connected());
    if (c.handshake_first) peer.send(handshake_bytes());
    if (!c.bytes.empty()) peer.send(c.bytes);
    if (c.half_close_after) peer.half_close();

    // The server drops the peer within the handshake or receive time-out...
    auto t0 = Clock::now();
    EXPECT_TRUE(peer.wait_closed(3.0));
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
  EXPECT_EQ(good.info().reconnected, 0u);

  // No hostile byte ever reached the application as a message.
  for (const IPC_Message& m : server_events.messages()) {
    if (m.id() != STRING_MESSAGE_ID) continue;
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
  void connection_refused(const Connection_Info&, const char*) override {}
  void peer_not_reading(const Connection_Info&, double) override {}
  bool admit(const sockaddr*, int) override { return admitting.load(); }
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
  server.set_connection_limits(3, 0);
  ASSERT_TRUE(server.start(0.2));

  // Three from this host are served; the fourth is closed at once, unanswered.
  std::vector<std::unique_ptr<Raw_Peer>> served;
  for (int i = 0; i < 3; ++i) {
    served.push_back(std::make_unique<Raw_Peer>(server.port()));
    served.back()->send(handshake_bytes());
  }
  ASSERT_TRUE(test_support::Eventually([&] { return server.connection_count() == 3; }));
  Raw_Peer fourth(server.port());
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(fourth.wait_closed(2.0));
  ASSERT_EQ(gate.refused_count(), 1u);
  EXPECT_EQ(gate.last_refused(), "127.0.0.1 its host has as many connections as one host may have");

  // One leaves: the next one gets its place.
  served.pop_back();
  SOCK_Connector next(server.port(), "127.0.0.1", false, 0.1);
  EXPECT_TRUE(test_support::Eventually([&] { return next.connect(0.5, 0.1) == RESULT_OK; }, 5000));

  // A host the application does not admit never reaches the handshake.
  gate.admitting = false;
  Raw_Peer stranger(server.port());
  ASSERT_TRUE(stranger.connected());
  EXPECT_TRUE(stranger.wait_closed(2.0));
  EXPECT_TRUE(test_support::Eventually(
      [&] { return gate.last_refused() == "127.0.0.1 its host is not allowed to connect"; }));
}

}  // namespace
}  // namespace teq
