// TeqServer against peers that misbehave: one that never reads its replies,
// connectors that never make their handshake, peers whose threads cannot be
// started, and peers that send the library's own notification ids.
#include "net/teq_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/show.h"
#include "teq/connection_messages.h"
#include "teq/ipc_message.h"
#include "teq/wire_format.h"
#include "testing/eventually.h"
#include "testing/teq_test_peer.h"
#include "testing/thread_starts.h"

namespace {

using test_support::Eventually;
using Clock = std::chrono::steady_clock;

// Answers every command with its own text.
int Echo(const char* text, char* reply, int* send) {
  std::snprintf(reply, teq_server::kReplySize, "%s", text);
  *send = 1;
  return 0;
}

// A TCP connection to the server that says nothing: a port probe, or a
// connector that never makes its handshake. Connects without waiting.
class SilentConnector {
 public:
  explicit SilentConnector(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~SilentConnector() { ::close(fd_); }
  SilentConnector(const SilentConnector&) = delete;
  SilentConnector& operator=(const SilentConnector&) = delete;

  // Reads (and drops) what the server sends until it closes the link; true
  // when it did within timeout_ms.
  bool ClosedByServer(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[512];
    while (Clock::now() < deadline) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return errno == ECONNRESET;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

std::string WireImage(const teq::IPC_Message& m) {
  unsigned char head[teq::IPC_HEADER_SIZE];
  m.write_header(head);
  std::string out(reinterpret_cast<char*>(head), teq::IPC_HEADER_SIZE);
  if (m.data() != nullptr) out.append(m.data(), m.length());
  return out;
}

// A run-control peer that never reads: a raw socket with a small receive
// buffer that makes the TEQ handshake by hand and then only writes.
class StalledPeer {
 public:
  explicit StalledPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    if (!Write(WireImage(teq::Conn_Info_Msg()))) return;
    // The server's handshake message: its header, then the body it announces.
    unsigned char head[teq::IPC_HEADER_SIZE];
    if (!Read(head, sizeof head)) return;
    teq::IPC_Message answer(head, teq::Connection_Handle());
    std::string body(answer.length(), '\0');
    connected_ = answer.valid() && Read(body.data(), body.size());
  }
  ~StalledPeer() { ::close(fd_); }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  bool connected() const { return connected_; }
  // Writes all of bytes, waiting as long as it takes; false once the server
  // has closed the link.
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  bool Read(void* into, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::recv(fd_, static_cast<char*>(into) + done, length - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

class TeqServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start(), 0); }

  int port() const { return server_.bound_port(); }

  int CountContaining(const std::string& part) const {
    const auto texts = capture_.Texts();
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(part) != std::string::npos;
    }));
  }

  // Sends text from peer and waits for its answer; the seconds it took, or
  // a large value when no answer came within 10 s.
  static double RoundTrip(TestPeer& peer, const std::string& text) {
    const std::size_t before = peer.received().size();
    const auto sent = Clock::now();
    if (peer.Send(text) != teq::RESULT_OK) return 100.0;
    if (!peer.WaitFor(before + 1, 10000)) return 100.0;
    return std::chrono::duration<double>(Clock::now() - sent).count();
  }

  output::ScopedCapture capture_;
  TeqServer server_{0, TeqServer::TextCallback(Echo)};
};

TEST_F(TeqServerTest, APeerThatNeverReadsDelaysNoOtherPeerAndIsClosed) {
  TestPeer normal(port());
  ASSERT_LT(RoundTrip(normal, "1 before"), 2.0);

  // Makes its handshake, then sends long commands as fast as it can and
  // never reads the echoes: its link and then its sender queue on the
  // server fill up.
  StalledPeer stalled(port());
  ASSERT_TRUE(stalled.connected());
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    const std::string command = WireImage(teq::String_Message("7 " + std::string(240, 's')));
    while (flooding.load() && stalled.Write(command)) {
    }
  });

  const std::string closed = "> has read nothing for ";
  double slowest = 0;
  int rounds = 0;
  const auto until = Clock::now() + std::chrono::seconds(40);
  while (CountContaining(closed) == 0 && Clock::now() < until) {
    slowest = std::max(slowest, RoundTrip(normal, std::to_string(++rounds) + " normal"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  flooding = false;
  flood.join();

  // The stalled peer was closed with an error line naming it...
  EXPECT_EQ(CountContaining(closed), 1) << "the stalled peer was never closed";
  const auto texts = capture_.Texts();
  const auto line = std::find_if(texts.begin(), texts.end(),
                                 [&](const std::string& t) { return t.find(closed) != std::string::npos; });
  if (line != texts.end()) {
    EXPECT_EQ(line->rfind("E$ Teq Server on port #0: process <", 0), 0u) << *line;
    EXPECT_NE(line->find(" s - connection closed"), std::string::npos) << *line;
  }
  // ...while the normal peer was answered as quickly as ever (a waiting
  // processor gives seconds per reply here).
  EXPECT_LT(slowest, 1.0) << rounds << " rounds";
  EXPECT_LT(RoundTrip(normal, "9 after"), 1.0);
}

TEST_F(TeqServerTest, SilentConnectorsKeepNoRealPeerOut) {
  std::vector<std::unique_ptr<SilentConnector>> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<SilentConnector>(port()));

  // More silent ones keep arriving while the real clients connect.
  std::atomic<bool> arriving{true};
  std::vector<std::unique_ptr<SilentConnector>> later;
  std::thread arrivals([&] {
    while (arriving.load()) {
      later.push_back(std::make_unique<SilentConnector>(port()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  int answered = 0;
  {
    std::vector<std::unique_ptr<TestPeer>> clients;
    for (int i = 0; i < 20; ++i) {
      clients.push_back(std::make_unique<TestPeer>(port()));
      if (clients.back()->connector().connect(2.0, 0.1) != 1) continue;
      if (RoundTrip(*clients.back(), std::to_string(i) + " real") < 5.0) ++answered;
    }
    arriving = false;
    arrivals.join();
    EXPECT_EQ(answered, 20);

    // The silent ones are closed at their handshake time-out, without a
    // connection line: they never were peers (a line for one would name
    // process 0).
    for (auto& s : silent) EXPECT_TRUE(s->ClosedByServer(3000));
    EXPECT_EQ(CountContaining("from process <:0>"), 0);
    // Each real client started once (a slow machine may see a client give
    // up a handshake the server finished, and try again).
    EXPECT_GE(CountContaining(": connection  START from process <"), 20);
  }
  // Every connection that made its handshake is reported when it goes.
  EXPECT_TRUE(Eventually([&] {
    return CountContaining(": connection   STOP from process <") ==
           CountContaining(": connection  START from process <");
  }));
  EXPECT_EQ(CountContaining("from process <:0>"), 0);
}

TEST_F(TeqServerTest, AConnectionWhoseThreadsCannotStartIsRefusedAndTheRestGoOn) {
  TestPeer before(port());
  ASSERT_LT(RoundTrip(before, "1 before"), 2.0);

  {
    test_support::RefusedThreadStarts no_threads;
    SilentConnector refused(port());
    EXPECT_TRUE(refused.ClosedByServer(3000));
  }

  ASSERT_TRUE(Eventually([&] { return CountContaining("> refused and closed: ") == 1; }));
  const auto texts = capture_.Texts();
  const auto line = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("> refused and closed: ") != std::string::npos;
  });
  ASSERT_NE(line, texts.end());
  EXPECT_EQ(line->rfind("E$ Teq Server on port #0: connection from <127.0.0.1:", 0), 0u) << *line;
  EXPECT_NE(line->find("thread could not be started"), std::string::npos) << *line;

  // The station and its other connections go on; new peers are served.
  EXPECT_LT(RoundTrip(before, "2 still"), 2.0);
  TestPeer after(port());
  EXPECT_LT(RoundTrip(after, "3 after"), 2.0);
}

TEST_F(TeqServerTest, NotificationIdsFromAPeerChangeNoConnectionLine) {
  TestPeer peer(port());
  ASSERT_LT(RoundTrip(peer, "1 first"), 2.0);
  ASSERT_EQ(CountContaining(": connection  START from process <"), 1);
  for (int id : {teq::CONN_START_ID, teq::CONN_STOP_ID, teq::CONN_BROKEN_ID, teq::CONN_RECONNECTED_ID}) {
    teq::IPC_Message forged(id, 4, teq::PRIORITY_HIGH);
    std::memcpy(forged.data(), "fake", 4);
    ASSERT_EQ(peer.connector().send_now(forged, 2.0), teq::RESULT_OK) << id;
  }
  // The link is as open as before, and the console says nothing new of it.
  EXPECT_LT(RoundTrip(peer, "2 second"), 2.0);
  EXPECT_EQ(CountContaining(": connection  START from process <"), 1);
  EXPECT_EQ(CountContaining("STOP from process"), 0);
  EXPECT_EQ(CountContaining("BROKEN from process"), 0);
  EXPECT_EQ(CountContaining("RECONNECTED from process"), 0);
  EXPECT_EQ(CountContaining(" received: Message "), 0);
}

}  // namespace
