// The real station against peers that do not behave: malformed frames, peers
// that stop reading, floods and churn, all on loopback and bounded in time.
// After each, run control must still be served: a fresh client is answered
// within a second, a peer connected all along still is, and the station's
// threads and memory come back within bounds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "teq/connection_messages.h"
#include "teq/general.h"
#include "teq/wire_format.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/headless_station.h"
#include "testing/proc_status.h"
#include "testing/raw_teq_peer.h"
#include "testing/station_ports.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test_support::Command;
using test_support::ConnectedPeer;
using test_support::Handshake;
using test_support::Header;
using test_support::ProcStatus;
using test_support::RawPeer;

class HostilePeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("tavo-hostile");
    const int offset = test_support::FreeStationPortOffset();
    ASSERT_NE(offset, 0);
    ports_ = net::PortsWithOffset(offset);
    auto env = test_support::StationEnvironment(dir_->path(), offset);
    env["TAVO_BIT3_SIM"] = "units=1";
    env["TAVO_L1TCC_HOST"] = "localhost";
    // The console goes nowhere: the test reads no line, and a flood must not
    // fill a pipe that nobody empties. The log keeps them.
    station_ = new test_support::ChildProcess(
        "/bin/sh", {"-c", "exec \"$0\" --headless >/dev/null", test_support::StationProgram()}, env);
    ASSERT_TRUE(station_->started());
    ASSERT_TRUE(test_support::Eventually([] { return ConnectedPeer(ports_.zelt) != nullptr; }, 20000));
  }
  static void TearDownTestSuite() {
    delete station_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_NE(station_, nullptr);
    ASSERT_TRUE(station_->running());
    bystander_ = ConnectedPeer(ports_.zelt);
    ASSERT_NE(bystander_, nullptr);
    ASSERT_TRUE(bystander_->Ask(1, milliseconds(5000)).has_value());
    // Let the start-up and the previous case settle before taking the marks.
    std::this_thread::sleep_for(milliseconds(300));
    threads_ = ProcStatus(station_->pid(), "Threads");
    rss_kb_ = ProcStatus(station_->pid(), "VmRSS");
  }

  // Run control is served, as it was before the hostile peer came.
  void ExpectServed(const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(station_->running());
    // A connection closed by its peer is counted out once the station has
    // seen it close; until then this host may still be at its limit, and a
    // client refused for that simply tries again.
    ASSERT_TRUE(test_support::Eventually(
        [&] {
          auto probe = ConnectedPeer(ports_.zelt);
          return probe != nullptr && probe->Ask(1, milliseconds(500)).has_value();
        },
        10000));
    const auto fresh = ConnectedPeer(ports_.zelt);
    ASSERT_NE(fresh, nullptr);
    const auto t0 = Clock::now();
    const auto reply = fresh->Ask(900001, milliseconds(5000));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "900001 Ok   <TrgMgr Set Ignore Brisk><Done>");
    EXPECT_LT(Clock::now() - t0, milliseconds(1000)) << "a fresh client waited for its answer";

    const auto t1 = Clock::now();
    const auto again = bystander_->Ask(900002, milliseconds(5000));
    ASSERT_TRUE(again.has_value()) << "the peer connected all along lost its link";
    EXPECT_EQ(*again, "900002 Ok   <TrgMgr Set Ignore Brisk><Done>");
    EXPECT_LT(Clock::now() - t1, milliseconds(1000));
  }
  // Threads and resident memory come back to where they were.
  void ExpectSettled(const char* what, long extra_rss_kb = 20 * 1024) {
    SCOPED_TRACE(what);
    const pid_t pid = station_->pid();
    EXPECT_TRUE(test_support::Eventually([&] { return ProcStatus(pid, "Threads") <= threads_ + 2; }, 15000))
        << "threads " << ProcStatus(pid, "Threads") << ", before " << threads_;
    // A sanitizer's allocator holds freed memory back on purpose (to catch a
    // use after free): resident memory says nothing in such a build.
    if (test_support::kSanitizedBuild) return;
    EXPECT_TRUE(test_support::Eventually([&] { return ProcStatus(pid, "VmRSS") <= rss_kb_ + extra_rss_kb; },
                                         15000))
        << "resident " << ProcStatus(pid, "VmRSS") << " kB, before " << rss_kb_ << " kB";
  }

  static test_support::TempDir* dir_;
  static net::Ports ports_;
  static test_support::ChildProcess* station_;
  std::unique_ptr<RawPeer> bystander_;
  long threads_ = 0;
  long rss_kb_ = 0;
};

test_support::TempDir* HostilePeers::dir_ = nullptr;
net::Ports HostilePeers::ports_;
test_support::ChildProcess* HostilePeers::station_ = nullptr;

TEST_F(HostilePeers, MalformedFramesAreDroppedWithTheirConnection) {
  std::mt19937 random(20261213);
  std::string noise(65536, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* name;
    bool handshake;
    std::string bytes;
  } cases[] = {
      {"no handshake", false, ""},
      {"half a header", false, Header(teq::CONN_INFO_ID, 40).substr(0, 16)},
      {"wrong magic", false, Header(teq::CONN_INFO_ID, 40, 0xDEADBEEF) + std::string(40, 'x')},
      {"length 0xFFFFFFFF", true, Header(teq::STRING_MESSAGE_ID, 0xFFFFFFFFu)},
      {"length just over the bound", true, Header(teq::STRING_MESSAGE_ID, teq::wire::MAX_BODY_LENGTH + 1)},
      {"half a header after the handshake", true, Command(7).substr(0, 20)},
      {"close in the middle of a body", true, Header(teq::STRING_MESSAGE_ID, 1000) + std::string(10, 'y')},
      {"random bytes", false, noise},
      {"random bytes after the handshake", true, noise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten of each at once, held open while run control is asked.
    std::vector<std::unique_ptr<RawPeer>> hostile;
    for (int i = 0; i < 10; ++i) {
      auto peer = std::make_unique<RawPeer>(ports_.zelt);
      ASSERT_TRUE(peer->connected());
      if (c.handshake) peer->Send(Handshake());
      if (!c.bytes.empty()) peer->Send(c.bytes, milliseconds(500));
      hostile.push_back(std::move(peer));
    }
    ExpectServed(c.name);
    hostile.clear();
    ExpectSettled(c.name);
  }
}

TEST_F(HostilePeers, APeerThatNeverReadsItsRepliesCostsTheOthersNothing) {
  // A small receive buffer, so that its replies back up into the station.
  RawPeer deaf(ports_.zelt, 4096);
  ASSERT_TRUE(deaf.connected());
  ASSERT_TRUE(deaf.Send(Handshake()));
  std::string burst;
  for (std::uint32_t no = 1; no <= 3000; ++no) burst += Command(no);
  deaf.Send(burst, milliseconds(3000));  // it may be closed before all of it is taken
  ExpectServed("while the deaf peer holds on");
  deaf.Close();
  ExpectSettled("deaf peer gone");
}

TEST_F(HostilePeers, ARemoteConsoleThatNeverReadsCostsRunControlNothing) {
  RawPeer viewer(ports_.remote_console, 4096);
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(viewer.Send(Handshake()));
  const std::string hello = std::string("viewer") + '\0';
  ASSERT_TRUE(viewer.Send(Header(teq::STRING_MESSAGE_ID, static_cast<std::uint32_t>(hello.size())) + hello));
  // Every command makes console lines that the viewer never takes.
  const auto talker = ConnectedPeer(ports_.zelt);
  ASSERT_NE(talker, nullptr);
  for (std::uint32_t no = 1; no <= 2000; ++no) ASSERT_TRUE(talker->Ask(no, milliseconds(5000)).has_value()) << no;
  ExpectServed("with a stalled viewer attached");
  viewer.Close();
  ExpectSettled("viewer gone");
}

TEST_F(HostilePeers, ASlowReaderGetsEveryReplyWithoutHoldingUpOthers) {
  // More commands than the station keeps replies for, sent before a single
  // reply is read: the station holds the peer back instead of losing replies.
  RawPeer slow(ports_.zelt, 4096);
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.Send(Handshake()));
  constexpr std::uint32_t kCommands = 3000;
  std::string burst;
  for (std::uint32_t no = 1; no <= kCommands; ++no) burst += Command(no);
  bool sent = false;
  std::thread writer([&] { sent = slow.Send(burst, milliseconds(60000)); });
  std::this_thread::sleep_for(milliseconds(1000));
  ExpectServed("while the slow reader has replies waiting");
  // It then takes them a little at a time, and none is missing.
  for (std::uint32_t no = 1; no <= kCommands; ++no) {
    const auto reply = slow.NextText(milliseconds(5000));
    ASSERT_TRUE(reply.has_value()) << no;
    ASSERT_EQ(reply->substr(0, reply->find(' ')), std::to_string(no));
    if (no % 500 == 0) std::this_thread::sleep_for(milliseconds(100));
  }
  writer.join();
  EXPECT_TRUE(sent);
  slow.Close();
  ExpectSettled("slow reader");
}

TEST_F(HostilePeers, AFloodOfCommandsIsAnsweredInFull) {
  const auto flooder = ConnectedPeer(ports_.zelt);
  ASSERT_NE(flooder, nullptr);
  constexpr std::uint32_t kCommands = 10000;
  // Written from a thread of its own while this one reads the replies.
  std::thread writer([&] {
    std::string batch;
    for (std::uint32_t no = 1; no <= kCommands; ++no) {
      batch += Command(no);
      if (no % 100 == 0) {
        flooder->Send(batch, milliseconds(20000));
        batch.clear();
      }
    }
  });
  std::uint32_t answered = 0;
  while (answered < kCommands) {
    const auto reply = flooder->NextText(milliseconds(10000));
    if (!reply) break;
    ++answered;
    EXPECT_EQ(reply->substr(0, reply->find(' ')), std::to_string(answered));
  }
  writer.join();
  EXPECT_EQ(answered, kCommands);
  ExpectServed("after the flood");
  ExpectSettled("after the flood");
}

TEST_F(HostilePeers, LargeBodiesCostNoLastingMemory) {
  {
    // Eight peers announce 16 MiB each, send 15 MiB of it and hold on. The
    // station takes bodies up to its budget; the peers beyond it are held
    // back by their sockets, their sends unfinished.
    const std::string part(15u << 20, 'z');
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < 8; ++i) {
      auto peer = ConnectedPeer(ports_.zelt);
      ASSERT_NE(peer, nullptr);
      peer->Send(Header(teq::STRING_MESSAGE_ID, 16u << 20) + part, milliseconds(3000));
      holders.push_back(std::move(peer));
    }
    ExpectServed("while eight peers hold 15 MiB bodies");
  }
  {
    // Whole 16 MiB commands are refused with a Bad reply naming the limit.
    const auto sender = ConnectedPeer(ports_.zelt);
    ASSERT_NE(sender, nullptr);
    std::string text = "77 Start_Run";
    while (text.size() < (16u << 20) - 3) text += " (";
    text.resize((16u << 20) - 1, ' ');  // with its terminator, the largest body TEQ takes
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(sender->Send(Header(teq::STRING_MESSAGE_ID, static_cast<std::uint32_t>(text.size() + 1)) + text +
                                   std::string(1, '\0'),
                               milliseconds(30000)));
      const auto reply = sender->NextText(milliseconds(10000));
      ASSERT_TRUE(reply.has_value()) << i;
      EXPECT_EQ(*reply, "77 Bad  <ZELT Command longer than the Limit of 65536 Characters>");
    }
  }
  ExpectServed("after the large bodies");
  ExpectSettled("large bodies gone", 10 * 1024);
}

TEST_F(HostilePeers, ManyConnectionsAtOnceAndChurn) {
  {
    // 200 at once from one host: the station serves as many as one host may
    // have at once (16 by default, the bystander included) and closes the
    // others before their handshake.
    std::vector<std::unique_ptr<RawPeer>> crowd;
    for (int i = 0; i < 200; ++i) {
      auto peer = std::make_unique<RawPeer>(ports_.zelt);
      ASSERT_TRUE(peer->connected()) << i;
      peer->Send(Handshake());
      crowd.push_back(std::move(peer));
    }
    int answered = 0;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      if (crowd[i]->Ask(static_cast<std::uint32_t>(i + 1), milliseconds(3000)).has_value()) ++answered;
    }
    EXPECT_GE(answered, 10);
    EXPECT_LE(answered, 15);
  }
  ExpectServed("200 connections closed");
  ExpectSettled("200 connections closed", 40 * 1024);

  for (int cycle = 0; cycle < 3000; ++cycle) {
    RawPeer peer(ports_.zelt);
    ASSERT_TRUE(peer.connected()) << cycle;
    peer.Send(Handshake());
  }
  ExpectServed("3000 connect/handshake/close cycles");
  ExpectSettled("3000 cycles", 40 * 1024);
}

}  // namespace
