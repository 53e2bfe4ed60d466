// The real station end to end: "tavo --headless" on a fresh drive root,
// driven over TCP on ports of its own and through its operator shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Tavo/settings.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/headless_station.h"
#include "testing/raw_teq_peer.h"
#include "testing/station_ports.h"
#include "testing/teq_test_peer.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::ChildProcess;
using test_support::Eventually;
using std::chrono::milliseconds;

// Each test has its own temporary root. StartStation launches the station on ports chosen for that
// test. TearDown prints the station's output only when the test failed.
class StationTest : public ::testing::Test {
 protected:
  // Tests need the temporary root, so they stop here if it could not be made.
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  void TearDown() override {
    if (HasFailure() && station_) {
      // What the station wrote, to tell a station fault from a test fault.
      for (const auto& line : station_->Lines()) std::fprintf(stderr, "station| %s\n", line.c_str());
    }
    // The station is dropped here, before dir_ and the root it uses.
    station_.reset();
  }

  // Call through ASSERT_NO_FATAL_FAILURE: a station that did not come up
  // ends the test.
  void StartStation(const std::string& sim = "units=2") {
    // An offset of 0 means no free block of ports was found.
    const int offset = test_support::FreeStationPortOffset();
    ASSERT_NE(offset, 0) << "no free ports for a station";
    ports_ = net::PortsWithOffset(offset);
    ChildProcess::Environment env = test_support::StationEnvironment(root_, offset);
    // extra_env_ overrides the base environment. The simulation and level-1 host settings are
    // written after it, so they win over extra_env_.
    for (const auto& [name, value] : extra_env_) env[name] = value;
    env["TAVO_BIT3_SIM"] = sim;
    env[tavo::kL1TccHostSetting] = "localhost";
    station_ = std::make_unique<ChildProcess>(test_support::StationProgram(),
                                              std::vector<std::string>{"--headless"}, env);
    ASSERT_TRUE(station_->started());
    // In the start-up order checked below, the run-control (zelt) server line comes last, after
    // the remote console server. Seeing it means both servers have started.
    ASSERT_TRUE(SawLine("I$Starting Threads for Server on local port #" + std::to_string(ports_.zelt)));
  }

  // Waits (bounded) for a line of the station that pred accepts, among the
  // lines read so far and those still to come.
  bool Saw(const std::function<bool(const std::string&)>& pred, int timeout_ms = 10000) {
    // Lines read before the call are scanned first, so a line that has already come still counts.
    // A second call with the same pred can match the same line again.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
    for (const auto& line : station_->Lines())
      if (pred(line)) return true;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Each further line is handed to pred as it comes. An empty result means nothing more came,
      // and the wait ends with false.
      const auto line = station_->WaitForLine("", left);
      if (!line) return false;
      if (pred(*line)) return true;
    }
  }
  bool SawLine(const std::string& exact, int timeout_ms = 10000) {
    return Saw([&](const std::string& line) { return line == exact; }, timeout_ms);
  }
  bool SawPrefix(const std::string& prefix, int timeout_ms = 10000) {
    return Saw([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout_ms);
  }

  void WriteFile(const std::string& relative, const std::string& text) {
    // The stream does not make missing folders, so the folder of relative must already exist under
    // root_.
    std::ofstream(fs::path(root_) / relative) << text;
  }

  // The station's console lines (tagged) only.
  std::vector<std::string> Console() {
    std::vector<std::string> tagged;
    // A tagged line has '$' as its second character, as in "I$...". Untagged text, such as the
    // self-message "Done Executing..." line, is left out.
    for (const auto& line : station_->Lines())
      if (line.size() >= 2 && line[1] == '$') tagged.push_back(line);
    return tagged;
  }

  test_support::TempDir dir_{"tavo-station"};
  // root_ is initialised from dir_, which works only because dir_ is declared first.
  const std::string root_ = dir_.path();
  net::Ports ports_;
  ChildProcess::Environment extra_env_;  // more settings for StartStation
  // Declared last, so it is destroyed first, before dir_ removes the root.
  std::unique_ptr<ChildProcess> station_;
};

// With units=2, adaptors 0 and 1 connect and the probe of adaptor 2 fails. The servers start after
// that.
TEST_F(StationTest, StartUpProbesTheCratesAndStartsBothServers) {
  ASSERT_NO_FATAL_FAILURE(StartStation("units=2"));
  const auto lines = Console();
  const std::vector<std::string> expected = {
      "I$Creating Object for L2 Crate connected to Bit3 Adapter #0",
      "I$New Connection to Bit3 Adapt #0 for Read/Write to A32 Space; Addr Modif 0x0d",
      "I$New Connection to Bit3 Adapt #0 for Read/Write to DPM Space; Addr Modif 0x00",
      "I$Creating Object for L2 Crate connected to Bit3 Adapter #1",
      "I$New Connection to Bit3 Adapt #1 for Read/Write to A32 Space; Addr Modif 0x0d",
      "I$New Connection to Bit3 Adapt #1 for Read/Write to DPM Space; Addr Modif 0x00",
      "I$Creating Object for L2 Crate connected to Bit3 Adapter #2",
      "E$OpenBit3Adaptor/bt_open: No such Bit3 adaptor",
      "E$Failure Opening Access to Bit3 Adaptor #2",
      "E$Connection Failed to Bit3 Adapt #2 for Read/Write to A32 Space; Addr Modif 0x00",
      "E$CloseBit3Adaptor/bt_close: Invalid Bit3 descriptor",
      "E$Failure Closing Access to Bit3 Adaptor #2",
      "I$",
      "I$Creating Remote Console Server",
      "I$Starting Threads for Server on local port #" + std::to_string(ports_.remote_console),
      "I$Creating ZELT Connection Server",
      "I$Starting Threads for Server on local port #" + std::to_string(ports_.zelt),
  };
  // The expected lines must appear as one unbroken run, starting at the first adaptor line.
  auto at = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(at, lines.end());
  // Makes sure enough lines follow the match, so the slice below stays in range.
  ASSERT_GE(lines.end() - at, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(at, at + expected.size()), expected);

  // "exit" on the shell closes the log first, and then the process ends with code 0.
  station_->WriteStdin("exit\n");
  EXPECT_TRUE(SawLine("I$LogFile Closed"));
  EXPECT_EQ(station_->Wait(milliseconds(10000)), 0);
}

TEST_F(StationTest, WithoutAdaptorsOrWithAnUnpoweredCrateStartUpGoesOn) {
  // With units=0, the very first adaptor probe fails, yet start-up still reaches the servers.
  ASSERT_NO_FATAL_FAILURE(StartStation("units=0"));
  EXPECT_TRUE(SawLine("E$OpenBit3Adaptor/bt_open: No such Bit3 adaptor"));
  // The first station is dropped before the second starts. StartStation picks a new port offset
  // for the second.
  station_.reset();
  ASSERT_NO_FATAL_FAILURE(StartStation("units=3;unit1.power=off"));
  // The unpowered crate stays, so probing goes on to unit 2 and 3.
  EXPECT_TRUE(SawLine("I$Creating Object for L2 Crate connected to Bit3 Adapter #3"));
  // unit1 is powered off, so adaptor #1 fails to initialise but stays in the probe.
  EXPECT_TRUE(SawLine("E$Failure Initializing Bit3 Adaptor #1"));
}

TEST_F(StationTest, RunControlCommandsAreAnsweredByteExact) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  // Replies are compared byte for byte, including the padding after "Ok" and "Bad" and the
  // repeated trailing spaces.
  struct Case {
    std::string command;
    std::string reply;
  } cases[] = {
      {"1234 TrgMgr_Ignore_Brisk", "1234 Ok   <TrgMgr Set Ignore Brisk><Done>"},
      {"1235 trgmgr_include_brisk", "1235 Ok   <TrgMgr Set Include Brisk><Done>"},
      {"7 L2Script Apex_Crate anything", "7 Ok   "},
      {"8 Start_Run", "8 Bad  <Keyword Illegal at Start of Command at Char #1 in Command String>"},
      {"9 Start_Run 5", "9 Bad  <Keyword Illegal at Start of Command at Char #11 in Command String>"},
      {"10 TrgMgr_Ignore_Brisk Foo", "10 Bad  <Unkonwn Keyword [Foo] at Char #21 in Command String>"},
      {"11 TrgMgr_Ignore_Brisk Start_Run", "11 Bad  <Unexpected Token after Command at Char #21 in Command String>"},
      {"12 Start_Run 12abc", "12 Bad  <Missing Space After Number at Char #11 in Command String>"},
      {"13:L2Script", "13 Bad  <ZELT Command does not start with known Keyword>"},
      {"14", "14 Bad  <No ZELT Command found after Command ID>"},
      {"   ", "000000 Bad <No Command ID found in ZELT Message>"},
  };
  // One connection carries every case in order, so received()[i] is the reply to cases[i].
  // WaitFor(i + 1) waits until that many replies have come.
  TestPeer zelt(ports_.zelt);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::uint32_t no = 0;
    ASSERT_EQ(zelt.Send(cases[i].command, &no), teq::RESULT_OK);
    ASSERT_TRUE(zelt.WaitFor(i + 1)) << cases[i].command;
    EXPECT_EQ(zelt.received()[i].text, cases[i].reply);
    // Each reply must carry the number that Send assigned to its command.
    EXPECT_EQ(zelt.received()[i].reply_no, no);
  }
  EXPECT_TRUE(SawLine("M$Receive Msg  #    1 : 1234 TrgMgr_Ignore_Brisk"));
  EXPECT_TRUE(SawLine("S$<TrgMgr Set Ignore Brisk>"));
  // The last case has no command ID. Its reply uses 000000, and the console line starts with
  // "E$_".
  EXPECT_TRUE(SawLine("E$_No Command ID found in ZELT Message"));
}

TEST_F(StationTest, PeersRemoteConsoleAndShellAtOnceStayApartAndUngarbled) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  TestPeer viewer(ports_.remote_console);
  ASSERT_EQ(viewer.Send("hello"), teq::RESULT_OK);

  const int kCommands = 20;
  // Each thread opens its own connection. Peer 1 sends IDs 100 to 119 and peer 2 sends 200 to 219.
  // Replies are copied out only when all 20 sends and replies succeed, so a failure shows up as a
  // short vector below.
  auto run_control = [this](int peer, std::vector<std::string>* replies) {
    TestPeer zelt(ports_.zelt);
    for (int i = 0; i < kCommands; ++i) {
      const std::string id = std::to_string(peer * 100 + i);
      if (zelt.Send(id + " TrgMgr_Ignore_Brisk") != teq::RESULT_OK) return;
      if (!zelt.WaitFor(i + 1)) return;
    }
    for (const auto& r : zelt.received()) replies->push_back(r.text);
  };
  std::vector<std::string> replies_a, replies_b;
  std::thread a(run_control, 1, &replies_a);
  std::thread b(run_control, 2, &replies_b);
  // The operator shell is busy at the same time.
  for (int i = 0; i < 5; ++i) station_->WriteStdin("vme read\n");
  // Both threads are joined before their vectors are read.
  a.join();
  b.join();

  ASSERT_EQ(replies_a.size(), static_cast<std::size_t>(kCommands));
  ASSERT_EQ(replies_b.size(), static_cast<std::size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) {
    EXPECT_EQ(replies_a[i], std::to_string(100 + i) + " Ok   <TrgMgr Set Ignore Brisk><Done>");
    EXPECT_EQ(replies_b[i], std::to_string(200 + i) + " Ok   <TrgMgr Set Ignore Brisk><Done>");
  }

  // Every command shows once as a whole line.
  ASSERT_TRUE(SawPrefix("M$Receive Msg  #   40 : "));
  // A whole line per command: any text cut in or joined from another thread fails the match.
  const std::regex received(R"(M\$Receive Msg  # {0,4}\d+ : [12]\d\d TrgMgr_Ignore_Brisk)");
  int count = 0;
  for (const auto& line : Console()) {
    if (line.rfind("M$", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, received)) << line;
      ++count;
    }
  }
  // Exactly 40 matches means no command was logged twice or split across lines.
  EXPECT_EQ(count, 2 * kCommands);

  // The viewer saw console lines written on the server's threads.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : viewer.received())
      if (r.text.rfind("M$Receive Msg  #", 0) == 0) return true;
    return false;
  }));
}

TEST_F(StationTest, ASelfMessageFileRunsThroughTheStationsOwnServer) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  // The lines end in CRLF. Two of them are self messages, one is a Zelt_Jorn_Msg, and the '!' line
  // is not counted among the three commands.
  WriteFile("Orvex/Q7_Config/three.msg",
            "! three messages\r\n"
            "Send_Msg_To_Self: \"L2Script Delta\"\r\n"
            "Zelt_Jorn_Msg: \"TrgMgr_Ignore_Brisk\"\r\n"
            "Send_Msg_To_Self: \"Start_Run\"\r\n");
  // The test relies on %CONFIG% naming the folder the file was just written to.
  station_->WriteStdin("self exec %CONFIG%\\three.msg\n");
  EXPECT_TRUE(SawLine("I$%%%Done after Executing   3 Orvex Self Message Commands", 20000));
  EXPECT_TRUE(SawLine("Done Executing Self Message Command File"));
  // The second command in the file is received as message #2 and is tagged [FromMsgFile].
  EXPECT_TRUE(SawPrefix("M$Receive Msg  #    2 : [FromMsgFile] TrgMgr_Ignore_Brisk"));

  station_->WriteStdin("self send TrgMgr_Include_Brisk\n");
  EXPECT_TRUE(SawLine("Ok   <TrgMgr Set Include Brisk><Done>"));
  station_->WriteStdin("self send\n");
  // "self send" with no command gets the same Bad reply as a command ID with nothing after it.
  EXPECT_TRUE(SawLine("Bad  <No ZELT Command found after Command ID>"));
}

TEST_F(StationTest, ResynchAsksTheLevelOneComputerAndAlwaysRunsThePostFile) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  {
    const std::string port = std::to_string(ports_.level1);
    // Each simulator sits in its own block, so it ends before the next one listens on the same
    // level-1 port. Waiting for its listening line keeps the resynch from racing the bind.
    ChildProcess l1(test_support::BuildProgram("tools/l1tcc-sim"), {"--port", port});
    ASSERT_TRUE(l1.WaitForLine("l1tcc-sim: listening on port " + port, milliseconds(10000)));
    station_->WriteStdin("resynch\n");
    EXPECT_TRUE(SawLine("S$L1 TCC Answer: Ok Jorn_ReSynch_L2TS granted", 20000));
    EXPECT_TRUE(SawLine("I$Done Executing Post-ReSynch VME IO Command File"));
  }
  {
    const std::string port = std::to_string(ports_.level1);
    ChildProcess l1(test_support::BuildProgram("tools/l1tcc-sim"), {"--port", port, "--reply", "ok but lower case"});
    ASSERT_TRUE(l1.WaitForLine("l1tcc-sim: listening on port " + port, milliseconds(10000)));
    station_->WriteStdin("resynch\n");
    // An answer that is not the expected "Ok" is logged as an error.
    EXPECT_TRUE(SawLine("E$L1 TCC Answer: ok but lower case", 20000));
  }
}

TEST_F(StationTest, ResynchWithTheLevelOneComputerDownStillRunsThePostFile) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  // Nothing listens on the level-1 port, so sending fails, yet the post-resynch file still runs.
  station_->WriteStdin("resynch\n");
  EXPECT_TRUE(SawLine("E$Error Sending Msg: [FromTestStand]  Jorn_ReSynch_L2TS", 20000));
  EXPECT_TRUE(SawLine("I$Done Executing Post-ReSynch VME IO Command File", 20000));
}

}  // namespace

namespace {

// "status": the servers with their peers, the level-1 host, the log and the
// crates, as they are when asked.
TEST_F(StationTest, OnlyTheAllowedHostsGetAsFarAsTheHandshake) {
  extra_env_[net::kAllowHostsSetting] = "192.0.2.1, 10.0.0.0/8";
  ASSERT_NO_FATAL_FAILURE(StartStation());
  // The line comes just before the server listens.
  ASSERT_TRUE(Eventually([&] { return test_support::RawPeer(ports_.zelt).connected(); }));
  for (int port : {ports_.zelt, ports_.remote_console}) {
    // A peer that retries is closed each time, unanswered...
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Each attempt opens a new connection and sends a handshake. The server must close it having
      // sent nothing, so received, which starts at 1, must be set to 0 by WaitClosed.
      test_support::RawPeer peer(port);
      ASSERT_TRUE(peer.connected());
      peer.Send(test_support::Handshake());
      std::size_t received = 1;
      EXPECT_TRUE(peer.WaitClosed(milliseconds(3000), &received)) << port;
      EXPECT_EQ(received, 0u) << port;
    }
    // ...and reported once, with its address.
    const std::string refused = "E$ Teq Server on port #" + std::to_string(port) + ": connection from <127.0.0.1:";
    ASSERT_TRUE(SawPrefix(refused));
    const auto lines = Console();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(refused, 0) == 0; }),
              1)
        << port;
  }
}

TEST_F(StationTest, StatusShowsServersPeersLevel1LogAndCrates) {
  ASSERT_NO_FATAL_FAILURE(StartStation("units=1"));
  // After the status command, a self send carrying marker is written. Lines are collected until
  // one contains marker, which bounds the status output. A line that never comes ends the
  // collection early.
  auto status_lines = [this](const std::string& marker) {
    station_->WriteStdin("status\nself send " + marker + "\n");
    std::vector<std::string> lines;
    for (;;) {
      const auto line = station_->WaitForLine("", milliseconds(10000));
      if (!line || line->find(marker) != std::string::npos) break;
      lines.push_back(*line);
    }
    return lines;
  };
  // A missing line yields a placeholder naming the prefix, so a failed EXPECT_EQ shows which line
  // was absent.
  auto find = [](const std::vector<std::string>& lines, const std::string& start) {
    for (const auto& line : lines)
      if (line.rfind(start, 0) == 0) return line;
    return std::string("(no line " + start + ")");
  };
  std::vector<std::string> before = status_lines("marker_one");
  EXPECT_EQ(find(before, "run control"), "run control     listening on port " + std::to_string(ports_.zelt) +
                                             ", 0 peers connected");
  EXPECT_EQ(find(before, "remote console"), "remote console  listening on port " +
                                                std::to_string(ports_.remote_console) + ", no viewer attached");
  // Only the start of the level-1 line is fixed, because the address it resolves to varies.
  EXPECT_EQ(find(before, "level 1").rfind("level 1         localhost:" + std::to_string(ports_.level1) +
                                              " resolves to ", 0), 0u);
  EXPECT_TRUE(std::regex_match(find(before, "log "),
                               std::regex("log             .*/Orvex/Q7_LOG/Tavo_\\d{8}_V1_0_F\\.LOG;\\d+ \\(\\d+ bytes\\)")))
      << find(before, "log ");
  EXPECT_EQ(find(before, "crates"), "crates          1 found (adaptor #0)");

  TestPeer viewer(ports_.remote_console);
  ASSERT_EQ(viewer.Send("hello"), teq::RESULT_OK);
  TestPeer zelt(ports_.zelt);
  ASSERT_EQ(zelt.Send("7 TrgMgr_Ignore_Brisk"), teq::RESULT_OK);
  ASSERT_TRUE(zelt.WaitFor(1));
  // Each round uses a fresh marker, so a line from an earlier round's self send cannot end this
  // round's collection.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> after = status_lines("marker_" + std::to_string(std::rand()));
    // Two run-control peers: the test's and the shell's own "self send".
    return std::regex_match(find(after, "remote console"), std::regex(".*, viewer at [^ ]+:\\d+")) &&
           std::regex_match(find(after, "run control"),
                            std::regex(".*, 2 peers connected, latest command from [^ ]+:\\d+"));
  }));
}

}  // namespace
