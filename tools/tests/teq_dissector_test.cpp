// The Wireshark dissector tools/wireshark/teq.lua, read by tshark from a
// capture of real TEQ traffic.
//
// The traffic is the library's own: the real teq-send and tavo-console talk to
// the station's TeqServer, and the station's TeqClient to the real l1tcc-sim,
// each through a relay of this test that records both byte streams. The test
// writes the streams as TCP segments into a pcap file on the station's three
// ports (one message split across two segments, one split inside its header,
// two messages in one segment) and checks every field tshark shows, frame by
// frame, against the library's own reading of the same bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "net/ports.h"
#include "net/teq_client.h"
#include "net/teq_server.h"
#include "output/show.h"
#include "teq/connection_messages.h"
#include "teq/connection_handle.h"
#include "teq/ipc_message.h"
#include "teq/wire_format.h"
#include "testing/pcap_writer.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::ChildProcess;

namespace {

using net::kLevel1Port;
using net::kRemoteConsolePort;
using net::kZeltPort;

// Documentation addresses (RFC 5737): the station, the run-control host, the
// level-1 trigger control computer.
constexpr std::uint32_t kStation = 0xC0000201;  // 192.0.2.1
constexpr std::uint32_t kRunControl = 0xC0000202;
constexpr std::uint32_t kLevel1 = 0xC0000203;

// A program on PATH, or empty.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// ---------------------------------------------------------------------------
// A TCP relay on an ephemeral port of the loopback: forwards one connection to
// a target port and records what passes, in order, with its direction.

class RecordingRelay {
 public:
  struct Chunk {
    bool from_client;
    std::string bytes;
  };

  explicit RecordingRelay(int target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listen_fd_, 1) == 0 &&
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~RecordingRelay() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  int port() const { return port_; }

  std::vector<Chunk> Chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }

 private:
  bool Poll(pollfd* fds, int count) { return ::poll(fds, count, 50) >= 0; }

  void Run() {
    int client = -1;
    while (!stop_ && client < 0) {
      pollfd fd{listen_fd_, POLLIN, 0};
      if (Poll(&fd, 1) && (fd.revents & POLLIN) != 0) client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(target_port_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    // Forwards until both sides have closed (or the test ends).
    bool open[2] = {true, true};  // reading from client, from server
    const int fds[2] = {client, server};
    while (!stop_ && (open[0] || open[1])) {
      pollfd poll_fds[2] = {{open[0] ? client : -1, POLLIN, 0}, {open[1] ? server : -1, POLLIN, 0}};
      if (!Poll(poll_fds, 2)) break;
      for (int side = 0; side < 2; ++side) {
        if ((poll_fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[side], buffer, sizeof buffer);
        if (got <= 0) {
          open[side] = false;
          ::shutdown(fds[1 - side], SHUT_WR);
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          chunks_.push_back({side == 0, std::string(buffer, static_cast<std::size_t>(got))});
        }
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n = ::write(fds[1 - side], buffer + sent, static_cast<std::size_t>(got - sent));
          if (n <= 0) break;
          sent += n;
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  const int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Chunk> chunks_;  // guarded by mutex_
  std::thread thread_;         // last: started once the rest is ready
};

// ---------------------------------------------------------------------------
// Whole TEQ messages of a recorded conversation, cut at the header's length
// word, and what the library reads from each.

struct WireMessage {
  bool from_client;
  std::string bytes;  // header and body
};

std::uint32_t Word(const std::string& bytes, std::size_t index) {
  std::uint32_t word;
  std::memcpy(&word, bytes.data() + 4 * index, 4);
  return ntohl(word);
}

// The messages in the order they were complete. false when a stream does not
// cut into whole messages.
bool CutMessages(const std::vector<RecordingRelay::Chunk>& chunks, std::vector<WireMessage>& out) {
  std::string pending[2];
  for (const auto& chunk : chunks) {
    std::string& buffer = pending[chunk.from_client ? 0 : 1];
    buffer += chunk.bytes;
    while (buffer.size() >= teq::IPC_HEADER_SIZE) {
      const std::size_t size = teq::IPC_HEADER_SIZE + Word(buffer, teq::wire::WORD_LENGTH);
      if (buffer.size() < size) break;
      out.push_back({chunk.from_client, buffer.substr(0, size)});
      buffer.erase(0, size);
    }
  }
  return pending[0].empty() && pending[1].empty();
}

// One message as the library reads it: a received message built from the
// header, its body copied in, then viewed through its class.
struct Reading {
  std::string magic, priority, id, header_size, length, number, reply_number, magic_again;
  std::string text;  // String_Message
  bool info = false;  // Conn_Info_Msg
  std::string pid, lib_version, name, version, exe;
};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

Reading Read(const WireMessage& wire) {
  teq::IPC_Message message(wire.bytes.data(), teq::Connection_Handle());
  if (message.length() > 0) std::memcpy(message.data(), wire.bytes.data() + teq::IPC_HEADER_SIZE, message.length());
  Reading r;
  r.magic = Hex(Word(wire.bytes, teq::wire::WORD_MAGIC));
  r.priority = std::to_string(static_cast<int>(message.priority()));
  r.id = std::to_string(message.id());
  r.header_size = std::to_string(Word(wire.bytes, teq::wire::WORD_HEADER_SIZE));
  r.length = std::to_string(message.length());
  r.number = std::to_string(message.remote_no());
  r.reply_number = std::to_string(message.reply_no());
  r.magic_again = Hex(Word(wire.bytes, teq::wire::WORD_MAGIC_AGAIN));
  if (message.id() == teq::STRING_MESSAGE_ID) r.text = teq::String_Message(message).text();
  if (message.id() == teq::CONN_INFO_ID) {
    const teq::Conn_Info_Msg info(message);
    r.info = true;
    r.pid = std::to_string(info.pid());
    r.lib_version = info.lib_version();
    r.name = info.name();
    r.version = info.version();
    r.exe = info.exe();
  }
  return r;
}

// ---------------------------------------------------------------------------
// The capture: each conversation's messages as segments, with the expected
// row of tshark's fields for every frame written.

// The fields asked of tshark, in this order.
const std::vector<std::string> kFields = {
    "frame.number", "tcp.srcport", "tcp.dstport", "tcp.checksum.status", "tcp.analysis.flags",
    "teq.magic", "teq.priority", "teq.id", "teq.header_size", "teq.length", "teq.number",
    "teq.reply_number", "teq.magic_again", "teq.text", "teq.info.pid", "teq.info.lib_version",
    "teq.info.name", "teq.info.version", "teq.info.exe"};
constexpr char kAggregator = '|';  // between the values of several messages in one frame
// tshark's value of tcp.checksum.status for a verified checksum.
constexpr char kChecksumGood[] = "1";

class Capture {
 public:
  explicit Capture(const std::string& path) : writer_(path) {}
  bool ok() const { return writer_.ok(); }
  const std::vector<std::string>& expected() const { return expected_; }

  // How the messages of a conversation become segments: cut[i] > 0 splits
  // message i after that many bytes; join[i] puts message i into the segment
  // of message i - 1.
  struct Plan {
    std::map<std::size_t, std::size_t> cut;
    std::set<std::size_t> join;
  };

  void Conversation(pcap::Endpoint client, pcap::Endpoint server, const std::vector<WireMessage>& messages,
                    const Plan& plan) {
    pcap::TcpConversation tcp(writer_, client, server);
    tcp.Open();
    ExpectEmpty(client, server, true);
    ExpectEmpty(client, server, false);
    ExpectEmpty(client, server, true);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const WireMessage& m = messages[i];
      const auto side = m.from_client ? pcap::TcpConversation::kClient : pcap::TcpConversation::kServer;
      std::vector<WireMessage> in_segment{m};
      std::string payload = m.bytes;
      while (i + 1 < messages.size() && plan.join.count(i + 1) != 0) {
        ++i;
        payload += messages[i].bytes;
        in_segment.push_back(messages[i]);
      }
      const auto cut = plan.cut.find(i);
      if (cut != plan.cut.end()) {
        tcp.Send(side, payload.substr(0, cut->second));
        ExpectEmpty(client, server, m.from_client);  // the first part shows no message yet
        payload.erase(0, cut->second);
      }
      tcp.Send(side, payload);
      Expect(client, server, m.from_client, in_segment);
    }
    tcp.Close();
    ExpectEmpty(client, server, true);
    ExpectEmpty(client, server, false);
    ExpectEmpty(client, server, true);
  }

 private:
  void ExpectEmpty(pcap::Endpoint client, pcap::Endpoint server, bool from_client) {
    Expect(client, server, from_client, {});
  }

  void Expect(pcap::Endpoint client, pcap::Endpoint server, bool from_client,
              const std::vector<WireMessage>& messages) {
    std::vector<Reading> readings;
    for (const auto& m : messages) readings.push_back(Read(m));
    auto all = [&](std::string Reading::*field, bool only_info = false, bool only_text = false) {
      std::string joined;
      bool first = true;
      for (const Reading& r : readings) {
        if (only_info && !r.info) continue;
        if (only_text && r.id != std::to_string(teq::STRING_MESSAGE_ID)) continue;
        if (!first) joined += kAggregator;
        joined += r.*field;
        first = false;
      }
      return joined;
    };
    const pcap::Endpoint& from = from_client ? client : server;
    const pcap::Endpoint& to = from_client ? server : client;
    const std::vector<std::string> values = {
        std::to_string(expected_.size() + 1), std::to_string(from.port), std::to_string(to.port),
        kChecksumGood, "",
        all(&Reading::magic), all(&Reading::priority), all(&Reading::id), all(&Reading::header_size),
        all(&Reading::length), all(&Reading::number), all(&Reading::reply_number),
        all(&Reading::magic_again), all(&Reading::text, false, true), all(&Reading::pid, true),
        all(&Reading::lib_version, true), all(&Reading::name, true), all(&Reading::version, true),
        all(&Reading::exe, true)};
    std::string row;
    for (std::size_t i = 0; i < values.size(); ++i) row += (i == 0 ? "" : "\t") + values[i];
    expected_.push_back(row);
  }

  pcap::Writer writer_;
  std::vector<std::string> expected_;
};

// ---------------------------------------------------------------------------
// The conversations, over the loopback.

// The station's answer to a run-control command: its id, "Ok" in five
// characters and the command in angle brackets.
int AnswerCommand(const char* text, char* reply, int* send) {
  const std::string command = text;
  const std::size_t blank = command.find(' ');
  std::snprintf(reply, teq_server::kReplySize, "%s Ok   <%s><Done>", command.substr(0, blank).c_str(),
                command.substr(blank + 1, 100).c_str());
  *send = 1;
  return 0;
}

// The remote console takes the viewer's announcement without answering.
int TakeAnnouncement(const char*, char*, int* send) {
  *send = 0;
  return 0;
}

class TeqDissectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tshark_ = FindProgram("tshark");
    if (tshark_.empty()) GTEST_SKIP() << "tshark not found: the TEQ dissector is not checked (scripts/setup installs it)";
    std::string pattern = (fs::temp_directory_path() / "tavo-dissector-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // readable by the user tshark may run as (below)
    // tshark loads Lua scripts for root only when its init.lua allows it;
    // where it does not, the same tshark runs as an unprivileged user.
    prefix_ = {tshark_};
    if (!DissectorLoads() && ::geteuid() == 0 && !FindProgram("setpriv").empty())
      prefix_ = {FindProgram("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups", tshark_};
    ASSERT_TRUE(DissectorLoads()) << "tshark did not load " << TEQ_DISSECTOR
                                  << " (-X lua_script): is Lua enabled in its init.lua?";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs tshark with the dissector loaded; its standard output lines, and
  // its exit status through status.
  std::vector<std::string> Tshark(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string program = argv.front();
    argv.erase(argv.begin());
    // A home of its own: no personal preferences or plugins of whoever runs the test.
    ChildProcess run(program, argv, {{"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ + "/config"}});
    const int result = run.Wait(milliseconds(60000));
    if (status != nullptr) *status = result;
    return run.Lines();
  }

  // The rows of tshark's fields for file, one a frame (only frames with TEQ
  // when filter is set), several messages' values joined by kAggregator.
  std::vector<std::string> Fields(const std::string& file, const std::vector<std::string>& fields,
                                  bool only_teq = false) {
    ::chmod(file.c_str(), 0644);
    std::vector<std::string> args = {"-n", "-r", file, "-X", "lua_script:" + std::string(TEQ_DISSECTOR),
                                     "-o", "tcp.desegment_tcp_streams:TRUE", "-o", "tcp.check_checksum:TRUE",
                                     "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a",
                                     "-E", std::string("aggregator=") + kAggregator};
    if (only_teq) args.insert(args.end(), {"-Y", "teq"});
    for (const std::string& field : fields) args.insert(args.end(), {"-e", field});
    int status = -1;
    std::vector<std::string> rows = Tshark(args, &status);
    EXPECT_EQ(status, 0);
    return rows;
  }

  // true when tshark lists the protocol with the script loaded.
  bool DissectorLoads() {
    for (const std::string& line : Tshark({"-G", "protocols", "-X", "lua_script:" + std::string(TEQ_DISSECTOR)}))
      if (line == "TEQ message library\tTEQ\tteq") return true;
    return false;
  }

  std::string tshark_;
  std::vector<std::string> prefix_;
  std::string dir_;
  output::ScopedCapture console_;  // the servers' connection lines
};

TEST_F(TeqDissectorTest, ShowsEveryFieldOfTheStationsTraffic) {
  // Run control: teq-send to the station's TeqServer, three commands.
  const std::string long_command =
      "L2Script: %CONFIG%\\Auxi_Pre_ReSynch_L2TS.vio then the rest of a command long enough to "
      "need two segments of this capture";
  std::vector<WireMessage> zelt;
  {
    TeqServer station(0, AnswerCommand);
    ASSERT_EQ(station.Start(), 0);
    RecordingRelay relay(station.bound_port());
    ChildProcess send(test_support::BuildProgram("tools/teq-send"),
                      {"127.0.0.1:" + std::to_string(relay.port()), "TrgMgr_Ignore_Brisk", long_command,
                       "TrgMgr_Include_Brisk"});
    ASSERT_EQ(send.Wait(milliseconds(20000)), 0);
    ASSERT_EQ(send.Lines().size(), 3u);
    EXPECT_EQ(send.Lines()[0], "000001 Ok   <TrgMgr_Ignore_Brisk><Done>");
    ASSERT_TRUE(CutMessages(relay.Chunks(), zelt));
  }

  // Remote console: tavo-console announces itself, the station sends two lines.
  std::vector<WireMessage> console;
  {
    TeqServer station(0, TakeAnnouncement);
    ASSERT_EQ(station.Start(), 0);
    RecordingRelay relay(station.bound_port());
    ChildProcess viewer(test_support::BuildProgram("tools/tavo-console"),
                        {"127.0.0.1:" + std::to_string(relay.port())});
    const auto deadline = test_support::Clock::now() + milliseconds(10000);
    while (!station.HavePeer() && test_support::Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(station.HavePeer());
    ASSERT_EQ(station.SendString("I$Log File opened"), 0);
    ASSERT_EQ(station.SendString("E$OpenBit3Adaptor/bt_open: no such unit"), 0);
    ASSERT_TRUE(viewer.WaitForLine("no such unit", milliseconds(10000)));
    viewer.Signal(SIGTERM);
    viewer.Wait(milliseconds(10000));
    ASSERT_TRUE(CutMessages(relay.Chunks(), console));
  }

  // Level 1: the station's TeqClient asks l1tcc-sim for resynch help.
  std::vector<WireMessage> level1;
  {
    ChildProcess l1tcc(test_support::BuildProgram("tools/l1tcc-sim"), {"--port", "0"});
    const auto listening = l1tcc.WaitForLine("listening on port", milliseconds(10000));
    ASSERT_TRUE(listening);
    RecordingRelay relay(std::stoi(listening->substr(listening->rfind(' ') + 1)));
    {
      TeqClient client(static_cast<std::uint16_t>(relay.port()), "127.0.0.1");
      ASSERT_EQ(client.Send("[FromTestStand] Jorn_ReSynch_L2TS"), 0);
      const auto deadline = test_support::Clock::now() + milliseconds(10000);
      while (client.NoReply() == 1 && test_support::Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
      std::string reply;
      ASSERT_EQ(client.GetReply(reply), 0);
      EXPECT_EQ(reply, "[FromTestStand] Ok Jorn_ReSynch_L2TS granted");
    }
    ASSERT_TRUE(CutMessages(relay.Chunks(), level1));
  }

  // What each conversation must hold: both handshakes, then the exchange.
  auto count = [](const std::vector<WireMessage>& messages, int id) {
    int n = 0;
    for (const auto& m : messages) n += Read(m).id == std::to_string(id) ? 1 : 0;
    return n;
  };
  ASSERT_EQ(zelt.size(), 8u);
  ASSERT_EQ(count(zelt, teq::CONN_INFO_ID), 2);
  ASSERT_EQ(console.size(), 5u);
  ASSERT_EQ(count(console, teq::CONN_INFO_ID), 2);
  ASSERT_EQ(level1.size(), 4u);
  ASSERT_EQ(count(level1, teq::CONN_INFO_ID), 2);
  // Each reply carries the number of its command back.
  for (std::size_t i = 3; i < zelt.size(); i += 2) {
    ASSERT_FALSE(zelt[i].from_client);
    EXPECT_EQ(Read(zelt[i]).reply_number, Read(zelt[i - 1]).number);
  }
  EXPECT_EQ(Read(zelt[4]).text, "000002 " + long_command);
  EXPECT_EQ(Read(console[3]).text, "I$Log File opened");
  // The capture: the long command split in its body, the last command split
  // inside its header, the two console lines in one segment.
  const std::string file = dir_ + "/teq.pcap";
  std::vector<std::string> expected;
  {
    Capture capture(file);
    ASSERT_TRUE(capture.ok());
    const std::size_t long_at = 4, last_at = 6, second_line_at = 4;
    ASSERT_TRUE(zelt[long_at].from_client && zelt[last_at].from_client);
    ASSERT_FALSE(console[second_line_at - 1].from_client || console[second_line_at].from_client);
    capture.Conversation({kRunControl, 40165, 0x02}, {kStation, kZeltPort, 0x01}, zelt,
                         {{{long_at, teq::IPC_HEADER_SIZE + 40}, {last_at, 12}}, {}});
    capture.Conversation({kRunControl, 40166, 0x02}, {kStation, kRemoteConsolePort, 0x01}, console,
                         {{}, {second_line_at}});
    capture.Conversation({kStation, 40160, 0x01}, {kLevel1, kLevel1Port, 0x03}, level1, {});
    ASSERT_TRUE(capture.ok());
    expected = capture.expected();
  }
  const std::vector<std::string> rows = Fields(file, kFields);
  ASSERT_EQ(rows.size(), expected.size());
  std::string header;
  for (const std::string& field : kFields) header += field + " ";
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "frame " << i + 1 << ": " << header;
}

// Wire images the library would not send, as a hostile or broken peer might:
// each in a segment of its own, shown as the receiver treats it.
std::string Header(std::uint32_t magic, std::uint32_t priority, std::uint32_t id, std::uint32_t header_size,
                   std::uint32_t length) {
  const std::uint32_t words[teq::wire::HEADER_WORDS] = {magic, priority, id, header_size, length, 9, 0, magic};
  std::string bytes;
  for (std::uint32_t word : words) {
    const std::uint32_t big = htonl(word);
    bytes.append(reinterpret_cast<const char*>(&big), 4);
  }
  return bytes;
}

TEST_F(TeqDissectorTest, ShowsBrokenHeadersAndBodiesAsTheReceiverTakesThem) {
  const std::uint32_t magic = teq::IPC_HEADER_MAGIC;
  const std::uint32_t string_id = teq::STRING_MESSAGE_ID;
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;  // teq.priority, teq.header_size, teq.text, teq.info.name, the TEQ experts
  };
  // A real handshake whose name length word claims more than the body holds.
  teq::set_program_info("Tavo", "V9_2_K", "Tavo");
  teq::Conn_Info_Msg info;
  std::string bad_info(info.message(), teq::IPC_HEADER_SIZE + info.length());
  const std::uint32_t too_long_name = htonl(1000);
  std::memcpy(&bad_info[teq::IPC_HEADER_SIZE + teq::wire::INFO_NAME_LENGTH], &too_long_name, 4);
  const Case cases[] = {
      {"priority 7 and header size 40: taken as 3, accepted",
       Header(magic, 7, string_id, 40, 3) + std::string("ok\0", 3),
       "7\t40\tok\t\tPriority above 3: the receiver takes it as 3|Header size is not 32 (the receiver traces \"Header is wrong\" and accepts it)"},
      {"a text without its NUL", Header(magic, 0, string_id, 32, 3) + "abc",
       "0\t32\tabc\t\tString_Message body without its terminating NUL"},
      {"a handshake whose lengths do not fit", bad_info,
       "3\t32\t\t\tConn_Info_Msg body whose lengths or terminators do not fit"},
      {"a wrong magic: the framing is lost", Header(0xDEADBEEF, 0, string_id, 32, 3) + std::string("ok\0", 3),
       "\t\t\t\tNot a TEQ header (wrong magic): the stream has lost its framing"},
      {"a body above the receiver's limit", Header(magic, 0, string_id, 32, teq::wire::MAX_BODY_LENGTH + 1),
       "0\t32\t\t\tBody length above the receiver's limit: a bad header"},
  };
  // The library agrees: it clamps the priority, refuses the magic and the length.
  EXPECT_EQ(teq::IPC_Message(cases[0].bytes.data(), teq::Connection_Handle()).priority(), teq::PRIORITY_HIGH);
  EXPECT_FALSE(teq::IPC_Message(cases[3].bytes.data(), teq::Connection_Handle()).valid());
  EXPECT_FALSE(teq::IPC_Message(cases[4].bytes.data(), teq::Connection_Handle()).valid());
  EXPECT_EQ(teq::Conn_Info_Msg(teq::IPC_Message(info)).name(), "Tavo");

  const std::string file = dir_ + "/broken.pcap";
  {
    pcap::Writer writer(file);
    pcap::TcpConversation tcp(writer, {kRunControl, 40165, 0x02}, {kStation, kZeltPort, 0x01});
    tcp.Open();
    for (const Case& c : cases) tcp.Send(pcap::TcpConversation::kClient, c.bytes);
    tcp.Close();
    ASSERT_TRUE(writer.ok());
  }
  const std::vector<std::string> rows =
      Fields(file, {"teq.priority", "teq.header_size", "teq.text", "teq.info.name", "_ws.expert.message"}, true);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], cases[i].expected) << cases[i].what;
}

// ---------------------------------------------------------------------------
// The script's constants are the library's and the station's.

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "local NAME = number" of the script; -1 when missing.
long long LuaNumber(const std::string& script, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(script, match, std::regex("\\nlocal " + name + " = (0x[0-9A-Fa-f]+|[0-9]+)")))
    return -1;
  return std::stoll(match[1], nullptr, 0);
}

// "local NAME = { key = number, ... }" of the script.
std::map<std::string, long long> LuaTable(const std::string& script, const std::string& name) {
  std::map<std::string, long long> table;
  std::smatch match;
  if (!std::regex_search(script, match, std::regex("\\nlocal " + name + " = \\{([^}]*)\\}"))) return table;
  const std::string body = match[1];
  const std::regex entry("([A-Za-z_][A-Za-z0-9_]*) = (0x[0-9A-Fa-f]+|[0-9]+)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it)
    table[(*it)[1]] = std::stoll((*it)[2], nullptr, 0);
  return table;
}

TEST(TeqDissectorConstantsTest, AreTheLibrarysAndTheStations) {
  const std::string script = ReadFile(TEQ_DISSECTOR);
  ASSERT_FALSE(script.empty()) << TEQ_DISSECTOR;
  EXPECT_EQ(LuaNumber(script, "HEADER_SIZE"), static_cast<long long>(teq::IPC_HEADER_SIZE));
  EXPECT_EQ(LuaNumber(script, "HEADER_MAGIC"), teq::IPC_HEADER_MAGIC);
  EXPECT_EQ(LuaNumber(script, "MAX_PRIORITY"), teq::wire::MAX_PRIORITY);
  EXPECT_EQ(LuaNumber(script, "MAX_BODY_LENGTH"), teq::wire::MAX_BODY_LENGTH);

  using Table = std::map<std::string, long long>;
  namespace w = teq::wire;
  EXPECT_EQ(LuaTable(script, "OFFSET"),
            (Table{{"magic", 4 * w::WORD_MAGIC}, {"priority", 4 * w::WORD_PRIORITY}, {"id", 4 * w::WORD_ID},
                   {"header_size", 4 * w::WORD_HEADER_SIZE}, {"length", 4 * w::WORD_LENGTH},
                   {"number", 4 * w::WORD_NUMBER}, {"reply_number", 4 * w::WORD_REPLY_NUMBER},
                   {"magic_again", 4 * w::WORD_MAGIC_AGAIN}}));
  EXPECT_EQ(LuaTable(script, "INFO"),
            (Table{{"pid", w::INFO_PID}, {"lengths", w::INFO_LIB_VERSION_LENGTH}, {"texts", w::INFO_TEXTS}}));
  EXPECT_EQ(w::INFO_NAME_LENGTH - w::INFO_LIB_VERSION_LENGTH, 4u);  // the script steps 4 bytes a length word
  EXPECT_EQ(LuaTable(script, "ID"),
            (Table{{"OPAQUE_MESSAGE", teq::OPAQUE_MESSAGE_ID}, {"STRING_MESSAGE", teq::STRING_MESSAGE_ID},
                   {"CONN_START", teq::CONN_START_ID}, {"CONN_STOP", teq::CONN_STOP_ID},
                   {"CONN_BROKEN", teq::CONN_BROKEN_ID}, {"CONN_RECONNECTED", teq::CONN_RECONNECTED_ID},
                   {"CONN_INFO", teq::CONN_INFO_ID}}));
  EXPECT_EQ(LuaTable(script, "PORT"),
            (Table{{"level1", kLevel1Port}, {"zelt", kZeltPort}, {"remote_console", kRemoteConsolePort}}));
}

}  // namespace
