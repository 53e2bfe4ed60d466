// What peers sending large bodies make a receiving process hold, measured as its resident
// memory, against a real acceptor on loopback.
#include "teq/body_budget.h"
#include "teq/buffer.h"
#include "teq/connection_messages.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connector.h"
#include "test_support.h"
#include "testing/eventually.h"
#include "testing/proc_status.h"
#include "testing/raw_teq_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace teq {
namespace {

using test_support::Eventually;

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::uint32_t BIG_ID = 200;
constexpr std::size_t BIG = 16 * MiB;

char pattern(std::size_t i, unsigned seed) { return static_cast<char>((i * 7 + seed) & 0xFF); }

// A plain socket that makes its handshake, announces a large body and writes part of it from
// its own thread; the write blocks while the receiver does not read.
class Holding_Peer {
 public:
  Holding_Peer(int port, const std::string& part) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!connected_) return;
    writer_ = std::thread([this, &part] {
      const std::string head = test_support::Handshake() + test_support::Header(BIG_ID, BIG);
      if (!write_all(head.data(), head.size())) return;
      written_ = write_all(part.data(), part.size());
    });
  }
  ~Holding_Peer() { close(); }
  bool connected() const { return connected_; }
  // Ends the peer: its blocked write fails, the receiver sees the link end.
  void close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool write_all(const char* at, std::size_t len) {
    while (len != 0) {
      ssize_t n = ::send(fd_, at, len, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> written_{false};
  std::thread writer_;
};

// A server as the station runs one: a minute for a body.
struct Big_Server {
  // record: keep every message seen (a recorder would keep the large bodies alive).
  explicit Big_Server(bool record) {
    if (record) acceptor.insert_cb(0, recorder.callback());
    acceptor.set_processor(10, 5.0);
    acceptor.set_recver(60.0);
    acceptor.set_sender(5, 5.0);
  }
  test::Recorder recorder;
  SOCK_Acceptor acceptor{0};
};

TEST(Memory, PeersHoldingPartOfLargeBodiesDoNotHoldTheirMemory) {
  constexpr int PEERS = 16;
  const std::string part(15 * MiB, 'p');  // shared by every peer, allocated before measuring
  Big_Server server(true);
  ASSERT_TRUE(server.acceptor.start(0.2));
  test::Trace_Capture trace(0);
  const std::size_t before = test::resident_bytes();
  ASSERT_NE(before, 0u);

  std::vector<std::unique_ptr<Holding_Peer>> peers;
  for (int i = 0; i < PEERS; ++i) {
    peers.push_back(std::make_unique<Holding_Peer>(server.acceptor.port(), part));
    ASSERT_TRUE(peers.back()->connected());
  }
  // The budget fills with the bodies it admits; the others wait, held back by their sockets.
  Body_Budget& budget = Body_Budget::instance();
  ASSERT_TRUE(Eventually([&] { return budget.in_flight() + BIG > budget.limit(); }, 20000))
      << budget.in_flight();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t during = test::resident_bytes();
  std::printf("resident before %zu MiB, while %d peers hold %zu MiB\n", before / MiB, PEERS,
              during / MiB);
  if (!test_support::kSanitizedBuild) {
    EXPECT_LT(during, before + budget.limit() + 16 * MiB);
    EXPECT_LT(during, before + PEERS * BIG / 3);
  }
  EXPECT_NE(trace.text().find("receive paused"), std::string::npos);

  // Meanwhile a well-behaved client's small messages go through at once, and its large
  // message waits for room (its sender held back by TCP) instead of being refused.
  SOCK_Connector small(server.acceptor.port(), "127.0.0.1", false, 0.1);
  ASSERT_EQ(small.connect(5.0, 0.1), RESULT_OK);
  EXPECT_EQ(small.send_now(String_Message("still served"), 5.0), RESULT_OK);
  EXPECT_TRUE(server.recorder.wait_id(STRING_MESSAGE_ID, 5.0));
  SOCK_Connector large(server.acceptor.port(), "127.0.0.1", false, 0.1);
  ASSERT_EQ(large.connect(5.0, 0.1), RESULT_OK);
  std::atomic<int> large_sent{RESULT_STOPPED};
  std::thread large_sender([&] {
    IPC_Message msg(BIG_ID + 1, BIG, PRIORITY_DEFAULT);
    for (std::size_t i = 0; i < BIG; ++i) msg.data()[i] = pattern(i, 5);
    large_sent = large.send_now(msg, 30.0);
  });

  for (auto& peer : peers) peer->close();
  large_sender.join();
  EXPECT_EQ(large_sent.load(), RESULT_OK);
  ASSERT_TRUE(server.recorder.wait_id(BIG_ID + 1, 10.0));
  for (const IPC_Message& m : server.recorder.messages()) {
    EXPECT_NE(m.id(), static_cast<int>(BIG_ID));  // no part of a held body is delivered
    if (m.id() != static_cast<int>(BIG_ID + 1)) continue;
    ASSERT_EQ(m.length(), BIG);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < BIG; ++i) wrong += m.data()[i] != pattern(i, 5);
    EXPECT_EQ(wrong, 0u);
  }
  server.recorder.clear();
  ASSERT_TRUE(Eventually([&] { return budget.in_flight() == 0; }, 10000)) << budget.in_flight();
  if (!test_support::kSanitizedBuild) {
    EXPECT_TRUE(Eventually([&] { return test::resident_bytes() < before + 10 * MiB; }, 5000));
  }
  const std::size_t after = test::resident_bytes();
  std::printf("resident after they closed %zu MiB\n", after / MiB);
}

TEST(Memory, ALargeBodyTakesMemoryAsItsBytesArriveNotAsItsHeaderAnnounces) {
  // Each body gets its whole block at once, so these must be blocks whose pages are not
  // touched before their bytes come.
  constexpr int PEERS = 4;
  const std::string part(1 * MiB, 'p');
  Big_Server server(true);
  ASSERT_TRUE(server.acceptor.start(0.2));
  test::Trace_Capture trace(0);
  const std::size_t before = test::resident_bytes();

  std::vector<std::unique_ptr<Holding_Peer>> peers;
  for (int i = 0; i < PEERS; ++i) {
    peers.push_back(std::make_unique<Holding_Peer>(server.acceptor.port(), part));
    ASSERT_TRUE(peers.back()->connected());
  }
  Body_Budget& budget = Body_Budget::instance();
  ASSERT_TRUE(Eventually([&] { return budget.in_flight() == PEERS * BIG; }, 20000)) << budget.in_flight();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t during = test::resident_bytes();
  std::printf("resident before %zu MiB, while %d peers hold 1 of %zu MiB announced: %zu MiB\n",
              before / MiB, PEERS, BIG / MiB, during / MiB);
  if (!test_support::kSanitizedBuild) {
    EXPECT_LT(during, before + PEERS * MiB + 12 * MiB);
  }
  for (auto& peer : peers) peer->close();
  ASSERT_TRUE(Eventually([&] { return budget.in_flight() == 0; }, 10000)) << budget.in_flight();
}

// Checks the content of every large message it is given.
class Content_Check {
 public:
  void on(IPC_Message m) {
    bool intact = m.length() == BIG;
    unsigned seed = intact ? static_cast<unsigned char>(m.data()[0]) : 0;
    for (std::size_t i = 0; intact && i < BIG; ++i) intact = m.data()[i] == pattern(i, seed);
    std::lock_guard<std::mutex> lock(mutex_);
    ++(intact ? intact_ : broken_);
    changed_.notify_all();
  }
  bool wait(int count, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return intact_ + broken_ >= count; });
  }
  int intact() {
    std::lock_guard<std::mutex> lock(mutex_);
    return intact_;
  }
  int broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int intact_ = 0;
  int broken_ = 0;
};

TEST(Memory, WholeLargeBodiesArriveIntactAndTheirMemoryIsReturned) {
  constexpr int CLIENTS = 3;
  constexpr int EACH = 4;  // twelve 16 MiB messages, sent at the same time by three clients
  Big_Server server(false);
  Content_Check check;
  server.acceptor.insert_cb(BIG_ID, Call_Mem_Fun_ID<Content_Check>(&check, &Content_Check::on));
  ASSERT_TRUE(server.acceptor.start(0.2));
  std::vector<std::unique_ptr<SOCK_Connector>> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.push_back(std::make_unique<SOCK_Connector>(server.acceptor.port(), "127.0.0.1", false, 0.1));
    ASSERT_EQ(clients.back()->connect(5.0, 0.1), RESULT_OK);
  }
  const std::size_t before = test::resident_bytes();

  std::vector<std::thread> senders;
  std::atomic<int> written{0};
  for (int c = 0; c < CLIENTS; ++c) {
    senders.emplace_back([&, c] {
      for (int k = 0; k < EACH; ++k) {
        IPC_Message msg(BIG_ID, BIG, PRIORITY_DEFAULT);
        const unsigned seed = static_cast<unsigned>(c * EACH + k + 1);
        for (std::size_t i = 0; i < BIG; ++i) msg.data()[i] = pattern(i, seed);
        if (clients[c]->send_now(msg, 30.0) == RESULT_OK) ++written;
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(written.load(), CLIENTS * EACH);
  ASSERT_TRUE(check.wait(CLIENTS * EACH, 30.0));
  EXPECT_EQ(check.intact(), CLIENTS * EACH);
  EXPECT_EQ(check.broken(), 0);

  EXPECT_TRUE(Eventually([&] { return Body_Budget::instance().in_flight() == 0; }, 5000));
  if (!test_support::kSanitizedBuild) {
    EXPECT_TRUE(Eventually([&] { return test::resident_bytes() < before + 10 * MiB; }, 5000));
  }
  std::printf("resident before %zu MiB, after twelve 16 MiB messages %zu MiB\n", before / MiB,
              test::resident_bytes() / MiB);
}

}  // namespace
}  // namespace teq
