/*
 * Gathers the station's state by asking each part, then renders it two ways: StatusLines gives one
 * line per part for the shell, and StatusSummary gives one short line for the window title. The
 * level-1 host name is resolved through HostLookup. It runs getaddrinfo on a detached thread, and
 * each caller chooses how long to wait, so a silent name server holds neither the shell nor the
 * dialog. The lookup's state sits behind a shared_ptr and a mutex. Any Get that finds no lookup
 * running starts a new one, so repeated status reads keep refreshing the answer.
 */
#include "Tavo/station_status.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "net/remote_console_server.h"
#include "net/teq_server.h"
#include "output/log_file.h"
#include "runcontrol/zelt_server.h"
#include "vme/l2_trigger.h"

namespace tavo {

namespace {

// known is set before the call, so a failed lookup still counts as ended. Only the first address
// getaddrinfo returns is turned into text, as IPv4 or IPv6 according to its family.
HostLookup::Result LookUp(const std::string& host) {
  HostLookup::Result resolved;
  resolved.known = true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0 || found == nullptr) {
    resolved.error = ::gai_strerror(error);
    return resolved;
  }
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw =
      found->ai_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr);
  ::inet_ntop(found->ai_family, raw, text, sizeof text);
  resolved.address = text;
  ::freeaddrinfo(found);
  return resolved;
}

std::string Peers(std::size_t count) {
  // 0 gives "0 peers", 1 gives "1 peer", 2 gives "2 peers".
  return std::to_string(count) + (count == 1 ? " peer" : " peers");
}

}  // namespace

HostLookup::HostLookup(std::string host) : host_(std::move(host)), state_(std::make_shared<State>()) {}

HostLookup::Result HostLookup::Get(int wait_ms) {
  // This local copy keeps the state alive while this call waits; the thread below takes its own
  // copy.
  std::shared_ptr<State> state = state_;
  std::unique_lock<std::mutex> lock(state->mutex);
  // Snapshot of the end counter: the wait ends only when a lookup finishes after this point, so an
  // answer already present does not count as fresh.
  const unsigned ended = state->ended;
  if (!state->running) {
    state->running = true;
    // The thread owns a share of the state: it may end after its asker.
    std::thread([state, host = host_] {
      const Result result = LookUp(host);
      std::lock_guard<std::mutex> done(state->mutex);
      state->result = result;
      state->running = false;
      ++state->ended;
      state->done.notify_all();
    }).detach();
  }
  // With wait_ms 0 the predicate is checked once and the call returns at once with the previous
  // result. Several callers may wait on one running lookup; notify_all wakes each of them.
  state->done.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return state->ended != ended; });
  // Copied under the lock. The timeout note below counts whole seconds, so 2000 ms reads "no
  // answer within 2 s" and 500 ms reads "0 s".
  Result result = state->result;
  // No answer yet at all: say how long it was waited for (an earlier
  // answer, if any, stands meanwhile).
  if (state->ended == ended && wait_ms > 0 && !result.known)
    result.error = "no answer within " + std::to_string(wait_ms / 1000) + " s";
  return result;
}

StationStatus ReadStationStatus(const StationSettings& settings, HostLookup& level1, int resolve_wait_ms) {
  StationStatus status;
  status.zelt_port = settings.ports.zelt;
  if (TeqServer* zelt = ZeltServer()) {
    // A bound port above 0 means listening, and the port shown is then the one actually bound;
    // otherwise the configured port stays.
    status.zelt_listening = zelt->bound_port() > 0;
    if (status.zelt_listening) status.zelt_port = zelt->bound_port();
    status.run_control_peers = zelt->ConnectionCount();
    status.run_control_peer = zelt->PeerAddress();
  }
  status.console_port = settings.ports.remote_console;
  if (TeqServer* console = RemoteConsoleServer()) {
    status.console_listening = console->bound_port() > 0;
    if (status.console_listening) status.console_port = console->bound_port();
    status.viewer = console->PeerAddress();
  }
  status.level1_host = settings.l1tcc_host;
  status.level1_port = settings.ports.level1;
  const HostLookup::Result resolved = level1.Get(resolve_wait_ms);
  // Both an ended lookup and a timed-out wait count as known, since each leaves an error text or a
  // result.
  status.level1_known = resolved.known || !resolved.error.empty();
  status.level1_resolves = resolved.address;
  status.level1_error = resolved.error;
  status.log_path = output::LogFilePath();
  struct stat info {};
  // log_bytes stays -1 ("size unknown") when there is no path or stat fails.
  if (!status.log_path.empty() && ::stat(status.log_path.c_str(), &info) == 0)
    status.log_bytes = static_cast<long long>(info.st_size);
  if (L2Trigger* trigger = GetL2Trigger()) {
    // Units without a crate are skipped; a crate not in state Ok is counted as failed but not
    // listed.
    for (int unit = 0; unit < L2Trigger::kMaxCrates; ++unit) {
      const L2Crate* crate = trigger->crate(unit);
      if (crate == nullptr) continue;
      if (crate->state() == CrateState::Ok) status.crates.push_back(unit);
      else ++status.crates_failed;
    }
  }
  return status;
}

std::vector<std::string> StatusLines(const StationStatus& s) {
  std::vector<std::string> lines;
  // Each label is padded to 16 columns so the values line up in the shell.
  std::string zelt = "run control     ";
  if (!s.zelt_listening) {
    zelt += "NOT listening (port " + std::to_string(s.zelt_port) + ")";
  } else {
    zelt += "listening on port " + std::to_string(s.zelt_port) + ", " + Peers(s.run_control_peers) +
            " connected";
    if (!s.run_control_peer.empty()) zelt += ", latest command from " + s.run_control_peer;
  }
  lines.push_back(zelt);
  std::string console = "remote console  ";
  if (!s.console_listening) {
    console += "NOT listening (port " + std::to_string(s.console_port) + ")";
  } else {
    console += "listening on port " + std::to_string(s.console_port) + ", " +
               (s.viewer.empty() ? std::string("no viewer attached") : "viewer at " + s.viewer);
  }
  lines.push_back(console);
  std::string level1 = "level 1         " + s.level1_host + ":" + std::to_string(s.level1_port);
  if (!s.level1_resolves.empty()) level1 += " resolves to " + s.level1_resolves;
  else if (!s.level1_error.empty()) level1 += " does NOT resolve (" + s.level1_error + ")";
  else level1 += " (being looked up)";
  lines.push_back(level1);
  if (s.log_path.empty()) lines.push_back("log             none open");
  else
    lines.push_back("log             " + s.log_path + " (" +
                    (s.log_bytes < 0 ? std::string("size unknown") : std::to_string(s.log_bytes) + " bytes") + ")");
  std::string crates = "crates          ";
  if (s.crates.empty()) {
    crates += "none found";
  } else {
    // Crates {0, 3} read "2 found (adaptors #0, #3)"; {2} reads "1 found (adaptor #2)".
    crates += std::to_string(s.crates.size()) + " found (adaptor";
    crates += s.crates.size() == 1 ? " #" : "s #";
    for (std::size_t i = 0; i < s.crates.size(); ++i) crates += (i > 0 ? ", #" : "") + std::to_string(s.crates[i]);
    crates += ")";
  }
  if (s.crates_failed > 0) crates += ", " + std::to_string(s.crates_failed) + " adaptor(s) failed";
  lines.push_back(crates);
  return lines;
}

std::string StatusSummary(const StationStatus& s) {
  std::string line = "RC ";
  line += s.zelt_listening ? std::to_string(s.run_control_peers) + " peer" + (s.run_control_peers == 1 ? "" : "s")
                           : std::string("DOWN");
  line += " | Console ";
  line += s.console_listening ? (s.viewer.empty() ? std::string("no viewer") : "viewer " + s.viewer)
                              : std::string("DOWN");
  line += " | L1 " + s.level1_host;
  // A lookup still pending adds no word after the host.
  if (!s.level1_resolves.empty()) line += " ok";
  else if (!s.level1_error.empty()) line += " UNRESOLVED";
  line += " | Crates " + std::to_string(s.crates.size());
  return line;
}

}  // namespace tavo
