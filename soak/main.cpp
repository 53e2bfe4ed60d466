// tavo-soak: the real headless station under a mixed load for some minutes,
// then the accounts. Several run-control peers send commands at random pace;
// a remote console viewer reads everything while, now and then, a stalled one
// takes the console over for a while; the operator shell runs VME IO files,
// self-message files and single self messages. At the end:
//   - every command got exactly one reply, and the right one;
//   - the log is whole 133-byte records with time stamps that never go back;
//   - every console line is in the log, except while the log says it was
//     interrupted by a flood;
//   - resident memory and threads in the last minute are where they were in
//     the first.
// Prints its counts; exit status 0 when every check held, 1 otherwise.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/ports.h"
#include "output/log_reader.h"
#include "platform/drive.h"
#include "testing/files.h"
#include "testing/headless_station.h"
#include "testing/proc_status.h"
#include "testing/raw_teq_peer.h"
#include "testing/station_ports.h"
#include "testing/test_support.h"
#include "util/time_stamp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test_support::ProcStatus;
using test_support::RawPeer;

namespace {

constexpr int kPeers = 4;
constexpr std::size_t kLogRecord = 133;  // 132 characters and the line end

const char kVmeFile[] =
    "Bit3_Adaptor: 0 Address_Space: 32 Data_Size: 32\n"
    "VME_Address: 0x100 Write_Value: 0x12345678\n"
    "Read_VME: 0x100\n"
    "VME_Address: 0x104 Write_Verify: 0xCAFE\n"
    "Read_VME: 0x104\n";
const char kSelfFile[] =
    "Send_Msg_To_Self: TrgMgr_Ignore_Brisk\n"
    "Send_Msg_To_Self: TrgMgr_Include_Brisk\n";

struct Counts {
  std::atomic<long> sent{0}, right{0}, wrong{0}, missing{0}, extra{0};
};

std::string Expected(std::uint32_t no, bool ignore) {
  return std::to_string(no) + (ignore ? " Ok   <TrgMgr Set Ignore Brisk><Done>"
                                      : " Ok   <TrgMgr Set Include Brisk><Done>");
}

// One run-control peer: commands with its own numbers at random pauses, each
// reply checked; at the end, anything more that arrives is a reply too many.
void RunPeer(int index, int port, Clock::time_point end, Counts& counts) {
  std::mt19937 random(1000 + index);
  auto peer = test_support::ConnectedPeer(port);
  if (!peer) {
    std::fprintf(stderr, "soak: peer %d could not connect\n", index);
    counts.missing++;
    return;
  }
  std::uint32_t no = static_cast<std::uint32_t>(index + 1) * 1000000;
  while (Clock::now() < end) {
    ++no;
    const bool ignore = random() % 2 == 0;
    counts.sent++;
    const auto reply = peer->Ask(no, milliseconds(10000), ignore ? "TrgMgr_Ignore_Brisk" : "TrgMgr_Include_Brisk");
    if (!reply) {
      counts.missing++;
      std::fprintf(stderr, "soak: peer %d: no reply to %u\n", index, no);
      peer = test_support::ConnectedPeer(port);
      if (!peer) return;
      continue;
    }
    if (*reply == Expected(no, ignore)) {
      counts.right++;
    } else {
      counts.wrong++;
      std::fprintf(stderr, "soak: peer %d: \"%s\" for %u\n", index, reply->c_str(), no);
    }
    std::this_thread::sleep_for(milliseconds(100 + random() % 800));
  }
  while (peer->NextText(milliseconds(1000))) counts.extra++;
}

// The remote console: a viewer that reads all the time, and every two minutes
// a stalled one that takes the console for 20 s and is then dropped.
void RunViewers(int port, Clock::time_point end, std::atomic<long>& read_lines, std::atomic<long>& takeovers) {
  const std::string hello = std::string("soak viewer") + '\0';
  const std::string attach =
      test_support::Header(teq::STRING_MESSAGE_ID, static_cast<std::uint32_t>(hello.size())) + hello;
  auto reader = test_support::ConnectedPeer(port);
  if (!reader || !reader->Send(attach)) return;
  auto next_stall = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (reader->NextText(milliseconds(200))) read_lines++;
    if (Clock::now() < next_stall) continue;
    RawPeer stalled(port, 4096);
    if (stalled.connected() && stalled.Send(test_support::Handshake()) && stalled.Send(attach)) takeovers++;
    const auto stall_end = std::min(end, Clock::now() + std::chrono::seconds(20));
    while (Clock::now() < stall_end) {
      if (reader->NextText(milliseconds(200))) read_lines++;
    }
    reader->Send(attach);  // the reading viewer takes the console back
    next_stall = Clock::now() + std::chrono::seconds(120);
  }
}

// The log keeps a line without its trailing blanks.
std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

struct Sample {
  double minute;
  long threads;
  long rss_kb;
};

}  // namespace

int main(int argc, char** argv) {
  double minutes = argc > 1 ? std::atof(argv[1]) : 10;
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: tavo-soak [MINUTES]   (default 10)\n");
    return 64;
  }
  test_support::TempDir dir("tavo-soak");
  const std::string root = dir.path();
  const int offset = test_support::FreeStationPortOffset();
  if (offset == 0) {
    std::fprintf(stderr, "soak: no free ports for a station\n");
    return 1;
  }
  const net::Ports ports = net::PortsWithOffset(offset);
  auto env = test_support::StationEnvironment(root, offset);
  env["TAVO_BIT3_SIM"] = "units=1";
  env["TAVO_L1TCC_HOST"] = "localhost";
  test_support::ChildProcess station(test_support::StationProgram(), {"--headless"}, env);
  if (!station.started() ||
      !station.WaitForExactLine("I$Starting Threads for Server on local port #" + std::to_string(ports.zelt),
                                milliseconds(20000))) {
    std::fprintf(stderr, "soak: the station did not come up\n");
    return 1;
  }
  fs::create_directories(fs::path(root) / "Orvex" / "Q7_Config");
  std::ofstream(fs::path(root) / "Orvex" / "Q7_Config" / "soak.vio") << kVmeFile;
  std::ofstream(fs::path(root) / "Orvex" / "Q7_Config" / "soak.msg") << kSelfFile;

  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  Counts counts;
  std::atomic<long> viewer_lines{0}, takeovers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPeers; ++i) threads.emplace_back(RunPeer, i, ports.zelt, end, std::ref(counts));
  threads.emplace_back(RunViewers, ports.remote_console, end, std::ref(viewer_lines), std::ref(takeovers));

  // The operator's part, on this thread, which also reads every console line.
  std::vector<Sample> samples;
  long files_run = 0, self_messages = 0;
  const char* shell[] = {"vme exec %CONFIG%\\soak.vio\n", "self exec %CONFIG%\\soak.msg\n",
                         "self send TrgMgr_Include_Brisk\n"};
  auto next_shell = start;
  auto next_sample = start;
  int turn = 0;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= next_sample) {
      samples.push_back({std::chrono::duration<double>(now - start).count() / 60,
                         ProcStatus(station.pid(), "Threads"), ProcStatus(station.pid(), "VmRSS")});
      next_sample += std::chrono::seconds(10);
    }
    if (now >= next_shell) {
      station.WriteStdin(shell[turn % 3]);
      (turn % 3 == 2 ? self_messages : files_run)++;
      ++turn;
      next_shell += std::chrono::seconds(3);
    }
    station.WaitForLine("\x01", milliseconds(50));  // reads what has come, matches nothing
  }
  for (auto& t : threads) t.join();
  samples.push_back({minutes, ProcStatus(station.pid(), "Threads"), ProcStatus(station.pid(), "VmRSS")});

  // Let the last lines reach the log, then end the station as its service would.
  station.WaitForLine("\x01", milliseconds(1000));
  station.Signal(SIGTERM);
  const bool ended = station.WaitForExit(milliseconds(15000));

  // The console lines, tagged as the station writes them.
  std::vector<std::string> console;
  for (const auto& line : station.Lines()) {
    if (line.size() >= 2 && line[1] == '$') console.push_back(line);
  }

  // The log: whole records, stamps that never go back, and its lines.
  bool whole = true, ordered = true;
  long records = 0;
  std::unordered_map<std::string, long> logged;
  std::vector<std::pair<std::size_t, std::size_t>> flood_windows;  // console index ranges
  std::int64_t last_ms = 0;
  platform::SetDriveRoot(root);
  const auto files = output::ListLogFiles(output::LogDirectory());
  for (const std::string& file : files) {
    const auto size = fs::file_size(file);
    if (size % kLogRecord != 0) {
      whole = false;
      std::fprintf(stderr, "soak: %s is %ju bytes, not whole records\n", file.c_str(), static_cast<std::uintmax_t>(size));
    }
    records += static_cast<long>(size / kLogRecord);
    std::string error;
    output::ReadLogFile(
        file,
        [&](const output::LogLine& line) {
          std::int64_t ms = 0;
          if (!line.stamp.empty() && ParseTimeStamp(line.stamp, ms)) {
            if (ms < last_ms) ordered = false;
            last_ms = ms;
          }
          logged[TrimEnd(line.text)]++;
        },
        error);
  }

  // Every console line in the log, but those shown while the log was
  // interrupted by a flood (from the interruption to the resumption).
  long missing_from_log = 0, excused = 0;
  bool interrupted = false;
  for (const std::string& line : console) {
    // Written once the log is closed, to the console only.
    if (line == "I$LogFile Closed") continue;
    if (line.find("LogFile Service Interrupted") != std::string::npos) interrupted = true;
    if (line.find("LogFile Service Resumed") != std::string::npos) interrupted = false;
    auto it = logged.find(TrimEnd(line));
    if (it != logged.end() && it->second > 0) {
      it->second--;
    } else if (interrupted) {
      ++excused;
    } else if (++missing_from_log <= 5) {
      std::fprintf(stderr, "soak: console line not in the log: %s\n", line.c_str());
    }
  }

  // Flat: the last minute's samples against the first minute's.
  auto minute_max = [&](bool first, long Sample::*field) {
    long m = 0;
    for (const Sample& s : samples) {
      if ((first && s.minute <= 1.0) || (!first && s.minute >= minutes - 1.0)) m = std::max(m, s.*field);
    }
    return m;
  };
  const long threads_first = minute_max(true, &Sample::threads), threads_last = minute_max(false, &Sample::threads);
  const long rss_first = minute_max(true, &Sample::rss_kb), rss_last = minute_max(false, &Sample::rss_kb);
  const bool flat = threads_last <= threads_first + 2 && rss_last <= rss_first + 10 * 1024;

  const bool replies_right = counts.missing == 0 && counts.wrong == 0 && counts.extra == 0;
  std::printf("soak: %.1f minutes, %d run-control peers\n", minutes, kPeers);
  std::printf("  commands sent %ld, right replies %ld, wrong %ld, missing %ld, extra %ld\n", counts.sent.load(),
              counts.right.load(), counts.wrong.load(), counts.missing.load(), counts.extra.load());
  std::printf("  shell: %ld command files, %ld self messages\n", files_run, self_messages);
  std::printf("  remote console: %ld lines read by the reading viewer, %ld stalled takeovers\n", viewer_lines.load(),
              takeovers.load());
  std::printf("  console lines %zu, log records %ld in %zu file(s), whole %s, stamps in order %s\n", console.size(),
              records, files.size(), whole ? "yes" : "NO", ordered ? "yes" : "NO");
  std::printf("  console lines missing from the log %ld (excused by a flood window %ld)\n", missing_from_log, excused);
  std::printf("  threads first minute %ld, last %ld; resident first minute %ld kB, last %ld kB\n", threads_first,
              threads_last, rss_first, rss_last);
  std::printf("  station ended on SIGTERM %s, exit code %d\n", ended ? "yes" : "NO", station.ExitCode());
  const bool ok = replies_right && whole && ordered && missing_from_log == 0 && flat && ended;
  std::printf("soak: %s\n", ok ? "every check held" : "FAILED");
  return ok ? 0 : 1;
}
