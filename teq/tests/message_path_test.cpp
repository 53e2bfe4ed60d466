// The message path under load: gathered writes of what waits, writes by the sending thread
// itself, and reads that bring in many messages at once. Each test talks to a real acceptor
// through a plain TCP peer, which decides when it reads and how the bytes it sends are cut.
#include "teq/connection_messages.h"
#include "teq/sock_acceptor.h"
#include "teq/wire_format.h"
#include "test_support.h"
#include "testing/proc_status.h"
#include "testing/raw_teq_peer.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace teq {
namespace {

using std::chrono::milliseconds;
using test::wire_image;
using test_support::RawMessage;
using test_support::RawPeer;

// A peer that has made its handshake and reads only when the test says so; its small receive
// buffer makes a peer that does not read fill up soon. Null when it could not connect.
std::unique_ptr<RawPeer> HandshakenPeer(int port) {
  auto peer = std::make_unique<RawPeer>(port, 16 * 1024);
  if (!peer->connected() || !peer->Send(test_support::Handshake())) return nullptr;
  const std::optional<RawMessage> info = peer->NextMessage(milliseconds(5000));
  if (!info || info->id != CONN_INFO_ID) return nullptr;
  return peer;
}

// An acceptor as the station configures its servers, with the connection of its latest peer.
struct Server {
  Server() : acceptor(std::make_unique<SOCK_Acceptor>(0)) {
    acceptor->insert_cb(0, recorder.callback());
    acceptor->set_processor(10, 5.0);
    acceptor->set_recver(5.0);
    acceptor->set_sender(1024, 5.0);
  }
  ~Server() { acceptor->stop(); }
  // The connection of the peer that connected last (its start notification).
  Connection_Handle peer() {
    EXPECT_TRUE(recorder.wait_id(CONN_START_ID));
    Connection_Handle handle;
    for (const IPC_Message& m : recorder.messages())
      if (m.id() == CONN_START_ID) handle = m.connection();
    return handle;
  }
  test::Recorder recorder;
  std::unique_ptr<SOCK_Acceptor> acceptor;
};

// A started server and one peer that has made its handshake with it (null when either failed).
struct Served {
  Served() {
    if (server.acceptor->start(0.5)) peer = HandshakenPeer(server.acceptor->port());
  }
  Server server;
  std::unique_ptr<RawPeer> peer;
};

// What a connection writes while its peer does not read waits, and goes out as the peer reads
// again: higher priorities first, arrival order among equals, after the message the link was
// in the middle of.
TEST(MessagePath, WhatWaitsForAPeerGoesOutInPriorityOrder) {
  Served served;
  ASSERT_NE(served.peer, nullptr);
  RawPeer& peer = *served.peer;
  Connection_Handle link = served.server.peer();

  // Far more than the socket buffers hold: the link is in its middle when the others come.
  const std::string large(8 * 1024 * 1024, 'x');
  ASSERT_EQ(link.send(Opaque_Message(large.data(), large.size()), 1.0), RESULT_QUEUED);
  std::this_thread::sleep_for(milliseconds(200));
  const PRIORITY order[] = {PRIORITY_LOW, PRIORITY_HIGH, PRIORITY_DEFAULT, PRIORITY_MEDIUM};
  std::vector<std::string> expected[4];
  for (int i = 0; i < 40; ++i) {
    PRIORITY p = order[i % 4];
    std::string text = std::to_string(static_cast<int>(p)) + ":" + std::to_string(i);
    ASSERT_EQ(link.send(String_Message(text, p), 1.0), RESULT_QUEUED);
    expected[3 - static_cast<int>(p)].push_back(text);
  }

  std::optional<RawMessage> m = peer.NextMessage(milliseconds(10000));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, static_cast<std::uint32_t>(OPAQUE_MESSAGE_ID));
  EXPECT_EQ(m->body, large);
  std::vector<std::string> got;
  for (int i = 0; i < 40; ++i) {
    m = peer.NextMessage(milliseconds(5000));
    ASSERT_TRUE(m) << "after " << i;
    got.push_back(std::string(m->body.c_str()));
  }
  std::vector<std::string> want;
  for (const auto& level : expected) want.insert(want.end(), level.begin(), level.end());
  EXPECT_EQ(got, want);
}

// Whether a message is written by the thread that sends it or by the connection's sender
// depends on the moment (is something queued, has the socket room); the peer must not be
// able to tell: every message of one thread arrives once, whole and in the order sent.
TEST(MessagePath, ASendingThreadNeverOvertakesWhatItQueuedBefore) {
  Served served;
  ASSERT_NE(served.peer, nullptr);
  RawPeer& peer = *served.peer;
  Connection_Handle link = served.server.peer();

  constexpr int kThreads = 2;
  constexpr int kEach = 8000;
  std::vector<std::thread> senders;
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (auto& s : threads)
        if (s.joinable()) s.join();
    }
  } joiner{senders};
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Sizes from a few bytes to several kilobytes, so that writes are cut at the socket.
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string((i * 37) % 6000, 'p');
        ASSERT_EQ(link.send(String_Message(text), 5.0), RESULT_QUEUED) << t << ":" << i;
      }
    });
  // The peer reads in spurts, so that the socket fills and empties while the threads send.
  int next[kThreads] = {0, 0};
  for (int n = 0; n < kThreads * kEach; ++n) {
    if (n % 50 == 0) std::this_thread::sleep_for(milliseconds(3));
    const std::optional<RawMessage> m = peer.NextMessage(milliseconds(10000));
    ASSERT_TRUE(m) << "message " << n;
    std::string text(m->body.c_str());
    int t = std::stoi(text.substr(0, text.find(':')));
    int i = std::stoi(text.substr(text.find(':') + 1));
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(i, next[t]) << "thread " << t;
    EXPECT_EQ(text.size(), text.find(':', text.find(':') + 1) + 1 + static_cast<std::size_t>((i * 37) % 6000));
    ++next[t];
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

// A peer that writes many messages in one go (and one that writes them cut anywhere, even in
// a header) has each of them delivered once, whole, in order: small ones taken from one read,
// large ones read straight into their bodies.
TEST(MessagePath, ManyMessagesInOneReadAreEachDeliveredOnceInOrder) {
  const std::size_t sizes[] = {0, 1, 31, 32, 33, 200, 4000, 40 * 1024, 100 * 1024, 7, 64 * 1024, 0, 3};
  std::vector<std::string> bodies;
  std::string stream;
  for (int round = 0; round < 10; ++round)
    for (std::size_t size : sizes) {
      std::string body(size, '\0');
      for (std::size_t k = 0; k < size; ++k) body[k] = static_cast<char>('a' + (k + bodies.size()) % 26);
      bodies.push_back(body);
      stream += wire_image(Opaque_Message(body.data(), body.size()));
    }

  struct Cut {
    const char* what;
    std::vector<std::size_t> at;  // offsets into the stream at which the peer pauses
  };
  const Cut cuts[] = {
      {"all in one write", {}},
      {"cut inside headers and bodies", {5, 31, 33, 64, 100, 4000, 70000, 150000, 150001, 400000}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    Served served;
    ASSERT_NE(served.peer, nullptr);
    Server& server = served.server;
    server.peer();
    std::size_t from = 0;
    for (std::size_t at : cut.at) {
      ASSERT_TRUE(served.peer->Send(stream.substr(from, at - from)));
      std::this_thread::sleep_for(milliseconds(20));
      from = at;
    }
    ASSERT_TRUE(served.peer->Send(stream.substr(from), milliseconds(10000)));

    ASSERT_TRUE(server.recorder.wait_id(OPAQUE_MESSAGE_ID, 10.0, static_cast<int>(bodies.size())));
    std::vector<std::string> got;
    for (const IPC_Message& m : server.recorder.messages())
      if (m.id() == OPAQUE_MESSAGE_ID) got.emplace_back(m.data(), m.length());
    ASSERT_EQ(got.size(), bodies.size());
    for (std::size_t k = 0; k < bodies.size(); ++k) ASSERT_EQ(got[k], bodies[k]) << "message " << k;
  }
}

// A connection the station has accepted costs two threads; idle, they must cost little
// address space (the system's default stacks would make 500 connections 8 GB).
TEST(MessagePath, IdleConnectionsCostLittleAddressSpace) {
  if (test_support::kSanitizedBuild) GTEST_SKIP() << "sanitizer builds keep the default stacks";
  // The threads' stacks are what is measured, not the C library's per-thread heaps (each
  // reserves 64 MiB of address space as threads first allocate, up to 16 on two cores).
  mallopt(M_ARENA_MAX, 1);
  Served served;  // its first peer brings up the acceptor's own threads and pools
  ASSERT_NE(served.peer, nullptr);
  Server& server = served.server;
  ASSERT_TRUE(server.recorder.wait_id(CONN_START_ID));

  constexpr int kPeers = 100;
  const long before = test_support::ProcStatus(::getpid(), "VmSize");
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(HandshakenPeer(server.acceptor->port()));
    ASSERT_NE(peers.back(), nullptr);
  }
  ASSERT_TRUE(server.recorder.wait_id(CONN_START_ID, 10.0, kPeers + 1));
  const long after = test_support::ProcStatus(::getpid(), "VmSize");
  const long per_connection_kb = (after - before) / kPeers;
  EXPECT_LT(per_connection_kb, 400) << "kB of address space per idle connection";
}

}  // namespace
}  // namespace teq
