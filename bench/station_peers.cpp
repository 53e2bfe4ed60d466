/*
 * Starts a headless station as a child process on a fresh drive root and a free port offset, keeps
 * reading its output, and drives it from outside. CommandPeers connects run-control requesters
 * once. On each round it releases one thread per peer at the same moment, and each thread sends
 * commands back to back and records every round trip. ConsoleViewerPeer connects to the
 * remote-console port, either reading or with no receiver and a minimal receive buffer.
 * StallFreshViewer sends commands through the peers until ReadConsoleLink, which scans the
 * kernel's TCP table, shows that the station's unsent bytes to such a viewer have stopped growing.
 */
#include "bench/station_peers.h"

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "teq/callback.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "testing/station_ports.h"

namespace bench {

namespace {

constexpr auto kStartBound = std::chrono::seconds(60);  // a busy machine starts slowly
constexpr char kLocalHost[] = "localhost";
// Seconds a connect keeps trying, for viewers and run-control peers alike.
constexpr double kConnectWait = 10.0;
// As tavo-console sets its viewer up.
constexpr double kViewerRetryInterval = 0.5;
constexpr double kViewerRecvTimeout = 1.0;
constexpr double kAnnounceTimeout = 5.0;
// The kernel raises this to its own minimum receive buffer.
constexpr int kStalledViewerRecvBuffer = 1;

}  // namespace

// Every failure returns null before the drainer thread exists. The destructor of the half-built
// station then has no thread to join and only removes whatever drive root was already made.
std::unique_ptr<Station> Station::Start(const std::string& program, std::string* error) {
  std::unique_ptr<Station> station(new Station);
  // mkdtemp rewrites the trailing XXXXXX in place, so after the call pattern holds the created
  // directory's path; data() gives it writable storage.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "station: no temporary drive root";
    return nullptr;
  }
  station->root_ = pattern;
  // 0 means no free offset was found. Any other value shifts every station port, and the same
  // offset goes to the child through its environment so that both sides agree on the ports.
  const int offset = test_support::FreeStationPortOffset();
  if (offset == 0) {
    *error = "station: no free ports";
    return nullptr;
  }
  station->ports_ = net::PortsWithOffset(offset);
  station->process_ = std::make_unique<test_support::ChildProcess>(
      program, std::vector<std::string>{"--headless"},
      test_support::ChildProcess::Environment{{"TAVO_DRIVE_ROOT", station->root_},
                                         {std::string(net::kPortOffsetSetting), std::to_string(offset)},
                                         {"TAVO_L1TCC_HOST", kLocalHost},
                                         // Rounds of 16 peers follow each other closely.
                                         {"TAVO_MAX_CONNECTIONS_PER_HOST", "64"},
                                         {"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""}});
  if (!station->process_->started()) {
    *error = "station: " + program + " did not start";
    return nullptr;
  }
  // The server prints this line with its zelt port, so seeing it proves that the run-control
  // server on this station's offset is listening.
  const std::string listening =
      "I$Starting Threads for Server on local port #" + std::to_string(station->ports_.zelt);
  if (!station->process_->WaitForLine(listening, kStartBound)) {
    *error = "station: run-control server not listening within " +
             std::to_string(kStartBound.count()) + " s";
    return nullptr;
  }
  // Started last, after every early return. The raw pointer stays valid because the destructor
  // joins this thread before process_ is released.
  station->drainer_ = std::thread([s = station.get()] { s->Drain(); });
  return station;
}

void Station::Drain() {
  // A text no line holds: every line is read and kept by the child process
  // object, none matches. A wait that ends early found the end of output
  // (the station is gone): then only the stop is waited for.
  constexpr auto kSlice = std::chrono::milliseconds(200);
  while (!stop_draining_.load()) {
    const auto before = Clock::now();
    process_->WaitForLine("\x01", kSlice);
    // A wait that returns in under 100 ms did not time out, so output has ended. Sleeping a full
    // slice keeps the loop from spinning while it only watches stop_draining_.
    if (Clock::now() - before < kSlice / 2) std::this_thread::sleep_for(kSlice);
  }
}

// The order matters: the drainer calls WaitForLine on process_, so it is stopped and joined while
// the child object still exists. Only then is the child dropped and the drive root removed, with
// errors ignored.
Station::~Station() {
  stop_draining_.store(true);
  if (drainer_.joinable()) drainer_.join();
  process_.reset();  // killed and reaped
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

const char* ViewerName(ConsoleViewer viewer) {
  switch (viewer) {
    case ConsoleViewer::kNone:
      return "none";
    case ConsoleViewer::kReading:
      return "reading";
    case ConsoleViewer::kStalled:
      return "stalled";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "?";
}

// A reading viewer gets each message through Receive on its receiver thread. A stalled one never
// starts a receiver, so nothing drains its socket and the station's console lines soon fill the
// path.
ConsoleViewerPeer::ConsoleViewerPeer(int port, bool reading) {
  connector_ = std::make_unique<teq::SOCK_Auto_Connector>(port, kLocalHost, kViewerRetryInterval);
  // Callback 0 is registered before any receiver starts, so no message arrives without a handler.
  connector_->insert_cb(0, teq::Call_Mem_Fun_ID<ConsoleViewerPeer>(this, &ConsoleViewerPeer::Receive));
  if (reading) {
    connector_->start_recver(kViewerRecvTimeout);
  } else {
    connector_->set_recv_buffer(kStalledViewerRecvBuffer);
  }
}

// The connector is stopped before it is released, so its threads have ended before the object they
// call back into goes away.
ConsoleViewerPeer::~ConsoleViewerPeer() {
  connector_->stop();
  connector_.reset();
}

bool ConsoleViewerPeer::Announce() {
  // Attempts run for up to kConnectWait seconds, spaced kViewerRetryInterval apart. The
  // announcement is sent only on an open connection and must be written within kAnnounceTimeout.
  if (connector_->connect(kConnectWait, kViewerRetryInterval) != teq::RESULT_OK) return false;
  return connector_->send_now(teq::String_Message("tavo-bench viewer"), kAnnounceTimeout) == teq::RESULT_OK;
}

void ConsoleViewerPeer::Receive(teq::IPC_Message message) {
  // Only string messages count as console lines; other message kinds are ignored.
  if (message.id() == teq::STRING_MESSAGE_ID) lines_.fetch_add(1);
}

int ConsoleViewerPeer::local_port() const { return connector_->info().local_port; }

// Reads the IPv4 table once. When no matching row is found the defaults stay: station end not
// open, zero bytes. The station's row gives the open state and its unsent bytes, and the viewer's
// row gives its unread bytes. If several rows match, the last one wins.
ConsoleLink ReadConsoleLink(int console_port, int viewer_port) {
  // Lines: "sl local remote state tx_queue:rx_queue ...", addresses HEX:PORT.
  constexpr char kEstablished[] = "01";
  const auto port_of = [](const std::string& address) {
    const std::size_t colon = address.find(':');
    // The port is hexadecimal after the colon, e.g. "...:1F90" gives 8080. An address without a
    // colon gives -1, which matches no port.
    return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
  };
  ConsoleLink link;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // Only the first five columns are read, and tx_queue:rx_queue is the fifth.
    fields >> slot >> local >> remote >> state >> queues;
    const std::size_t colon = queues.find(':');
    // A blank or short line has no queue pair and is skipped.
    if (colon == std::string::npos) continue;
    // For example, 00000A00:00000000 gives 2560 bytes unsent and 0 unread.
    const std::uint64_t unsent = std::stoull(queues.substr(0, colon), nullptr, 16);
    const std::uint64_t unread = std::stoull(queues.substr(colon + 1), nullptr, 16);
    if (port_of(local) == console_port && port_of(remote) == viewer_port) {
      // Any state other than established, such as one of the closing states, leaves
      // station_end_open false.
      link.station_end_open = state == kEstablished;
      link.unsent_by_station = unsent;
    } else if (port_of(local) == viewer_port && port_of(remote) == console_port) {
      link.unread_by_viewer = unread;
    }
  }
  return link;
}

CommandPeers::CommandPeers(int zelt_port) : zelt_port_(zelt_port) {}

// Only the missing peers are connected. A second call with a larger count adds to those already
// there, and a smaller count does nothing. On failure the peers connected earlier stay.
bool CommandPeers::Connect(int count, std::string* error) {
  while (static_cast<int>(peers_.size()) < count) {
    Peer peer;
    peer.client = std::make_unique<TeqRequester>(zelt_port_, kLocalHost);
    if (!peer.client->Connect(kConnectWait)) {
      *error = "station: run-control peer " + std::to_string(peers_.size() + 1) + " could not connect";
      return false;
    }
    // Ids apart: peer p numbers its commands from p * 10^7 + 1.
    peer.next_id = static_cast<std::uint64_t>(peers_.size() + 1) * 10000000u;
    peers_.push_back(std::move(peer));
  }
  return true;
}

// Each sample spans the whole Request, send included. The first failure stops this peer and leaves
// *finished unset; Run then reports the error instead of using it.
bool CommandPeers::RunPeer(Peer& peer, int per_peer, Samples* samples, Clock::time_point* finished,
                           std::string* error) {
  for (int i = 0; i < per_peer; ++i) {
    // Pre-increment: the id sent is one past the stored value, e.g. 10000001 for peer 1's first
    // command.
    const std::string id = std::to_string(++peer.next_id);
    const Clock::time_point start = Clock::now();
    teq::IPC_Message reply;
    const int result =
        peer.client->Request(teq::String_Message(id + " " + kStationCommand), kReplyWait, &reply);
    const Clock::time_point end = Clock::now();
    if (result != teq::RESULT_OK) {
      *error = "station: command " + id + ": result " + std::to_string(result);
      return false;
    }
    const std::string text = teq::String_Message(reply).text();
    // rfind at position 0 is a prefix test: for id 10000001 the reply must start with "10000001 Ok
    // ".
    if (text.rfind(id + " Ok ", 0) != 0) {
      *error = "station: command " + id + " answered <" + text + ">";
      return false;
    }
    samples->Add(end - start);
  }
  *finished = Clock::now();
  return true;
}

// Threads block on a shared flag so that all peers start together. Each thread writes only its own
// Share, so nothing is locked while commands run. Results are read only after every thread is
// joined.
bool CommandPeers::Run(int peers, int per_peer, Samples* samples, Clock::duration* elapsed,
                       std::string* error) {
  if (peers > static_cast<int>(peers_.size())) {
    *error = "station: only " + std::to_string(peers_.size()) + " peers connected";
    return false;
  }
  struct Share {
    Samples samples;
    Clock::time_point finished;
    std::string error;
    bool ok = false;
  };
  // Sized before any thread starts, so the references the threads take into it stay valid.
  std::vector<Share> shares(static_cast<std::size_t>(peers));
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> threads;
  for (int p = 0; p < peers; ++p) {
    // Capturing by reference is sound here because every thread is joined before these locals go
    // out of scope.
    threads.emplace_back([&, p] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a notify that comes before this thread starts waiting, and any
        // spurious wakeup.
        go.wait(lock, [&] { return started; });
      }
      Share& share = shares[static_cast<std::size_t>(p)];
      share.ok = RunPeer(peers_[static_cast<std::size_t>(p)], per_peer, &share.samples, &share.finished,
                         &share.error);
    });
  }
  // Every thread exists before the clock starts.
  const Clock::time_point start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (auto& t : threads) t.join();

  // The round ends at the latest finish of any peer: peers done at start+3 ms and start+5 ms give
  // an elapsed time of 5 ms.
  Clock::time_point last = start;
  for (const Share& share : shares) {
    // The first failing peer, in index order, supplies *error.
    if (!share.ok) {
      *error = share.error;
      return false;
    }
    samples->Merge(share.samples);
    if (share.finished > last) last = share.finished;
  }
  *elapsed = last - start;
  return true;
}

// Alternates untimed rounds with looks at the link. The viewer is returned once the station's end
// is established with unsent bytes, and that count equals the one seen at the previous look.
std::unique_ptr<ConsoleViewerPeer> StallFreshViewer(int console_port, CommandPeers& peers, int peer_count,
                                                    std::string* error) {
  // Commands per look at the link, and looks before giving up.
  constexpr int kBatch = 100;
  constexpr int kMostBatches = 100;
  auto viewer = std::make_unique<ConsoleViewerPeer>(console_port, false);
  if (!viewer->Announce()) {
    *error = "station: the stalled remote console viewer could not announce itself";
    return nullptr;
  }
  std::uint64_t unsent_before = 0;
  for (int batch = 0; batch < kMostBatches; ++batch) {
    Samples unused;
    Clock::duration unused_elapsed{};
    // About kBatch commands per round: with 16 peers, 100 / 16 = 6 each, 96 in all. With more than
    // 100 peers, each still sends 1.
    if (!peers.Run(peer_count, std::max(1, kBatch / peer_count), &unused, &unused_elapsed, error)) return nullptr;
    // Full when what the station holds for the viewer no longer grows.
    const ConsoleLink link = ReadConsoleLink(console_port, viewer->local_port());
    // The first look cannot succeed: stalled() needs unsent bytes above 0, while unsent_before
    // starts at 0. So at least two batches always run.
    if (link.stalled() && link.unsent_by_station == unsent_before) return viewer;
    unsent_before = link.unsent_by_station;
  }
  *error = "station: the stalled viewer's link did not fill within " + std::to_string(kBatch * kMostBatches) +
           " commands";
  return nullptr;
}

}  // namespace bench
