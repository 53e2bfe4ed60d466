#include "net/remote_console_server.h"

#include <chrono>
#include <utility>

#include "output/show.h"
#include "net/teq_server.h"
#include "teq/ipc_message.h"

RemoteConsoleForwarder::RemoteConsoleForwarder(TeqServer& server, std::size_t queue_bytes)
    : server_(server), queue_bytes_(queue_bytes), thread_([this] { Run(); }) {}

RemoteConsoleForwarder::~RemoteConsoleForwarder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

namespace {
std::string MissedNotice(std::uint64_t missed) {
  return std::string(remote_console::kMissedPrefix) + std::to_string(missed) +
         remote_console::kMissedSuffix;
}

// "<host:port> of process <exe:pid>" of a viewer, after a text that ends in "<".
std::string ViewerName(const teq::Connection_Handle& viewer) {
  const teq::Connection_Info info = viewer.info();
  return info.remote_host + ":" + std::to_string(info.remote_port) + "> of process <" +
         info.executable + ":" + std::to_string(info.pid) + ">";
}
}  // namespace

int RemoteConsoleForwarder::SendLine(const char* line) {
  // Lines written while nobody watches are not kept for later.
  const teq::Connection_Handle peer = server_.Peer();
  if (peer.id() == 0) return 1;
  std::string text = line != nullptr ? line : "";
  bool new_viewer = false;
  bool stall_begins = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer != viewer_) {
      // The viewer it replaces gets a last line saying who took over; what
      // that one missed is no matter for the new one.
      if (viewer_.id() != 0) {
        std::string farewell = remote_console::kReplacedText + ViewerName(peer);
        queued_bytes_ += farewell.size();
        lines_.push_back({std::move(farewell), viewer_});
      }
      viewer_ = peer;
      missed_ = 0;
      new_viewer = true;
    }
  }
  // Outside mutex_: the line comes back here, as the new viewer's first.
  if (new_viewer) ShowText(remote_console::kNewViewerText + ViewerName(peer));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A viewer that missed lines hears of it before the next line it gets.
    std::string notice = missed_ > 0 ? MissedNotice(missed_) : std::string();
    if (queued_bytes_ + notice.size() + text.size() > queue_bytes_) {
      ++dropped_;
      stall_begins = missed_ == 0;
      ++missed_;
    } else {
      if (!notice.empty()) {
        queued_bytes_ += notice.size();
        lines_.push_back({std::move(notice), {}});
        missed_ = 0;
      }
      queued_bytes_ += text.size();
      lines_.push_back({std::move(text), {}});
    }
  }
  changed_.notify_all();
  // Outside mutex_: the warning is a console line and comes back here (it is
  // counted with the lines the viewer misses).
  if (stall_begins) ShowWarning(remote_console::kStalledText);
  return 0;
}

std::uint64_t RemoteConsoleForwarder::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

bool RemoteConsoleForwarder::WaitIdle(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return lines_.empty() && !busy_; });
}

void RemoteConsoleForwarder::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
    if (stopping_) return;
    // Everything queued goes out as one batch: the writers refill the queue
    // meanwhile, taking the lock once per line, never for a whole write.
    std::deque<Item> batch;
    batch.swap(lines_);
    queued_bytes_ = 0;
    busy_ = true;
    lock.unlock();
    std::uint64_t lost = 0;
    for (const Item& item : batch) {
      if (item.to.id() != 0) {
        item.to.send_now(teq::String_Message(item.text), remote_console::kReplacedTimeout);
        continue;
      }
      // Once the viewer's link has failed, the rest of the batch is lost too.
      if (lost > 0 || server_.SendString(item.text.c_str()) != 0) ++lost;
    }
    lock.lock();
    dropped_ += lost;
    // A viewer that reads again after a stall hears of it at once, even
    // when no further line comes.
    if (lost == 0 && missed_ > 0 && lines_.empty()) {
      std::string notice = MissedNotice(missed_);
      queued_bytes_ += notice.size();
      lines_.push_back({std::move(notice), {}});
      missed_ = 0;
    }
    busy_ = false;
    changed_.notify_all();
  }
}

namespace {
struct RemoteConsoleSingletons {
  std::unique_ptr<TeqServer> server;
  std::unique_ptr<RemoteConsoleForwarder> forwarder;
};
RemoteConsoleSingletons& Singletons() {
  static RemoteConsoleSingletons* singletons = new RemoteConsoleSingletons;  // lives until exit
  return *singletons;
}
}  // namespace

int CreateRemoteConsole(int port, const PeerAdmission& admission) {
  ShowText("Creating Remote Console Server");
  RemoteConsoleSingletons& s = Singletons();
  if (s.server) return 0;
  s.server = std::make_unique<TeqServer>(port, TeqServer::TextCallback(nullptr));
  s.server->SetAdmission(admission);
  s.forwarder = std::make_unique<RemoteConsoleForwarder>(*s.server);
  output::SetRemoteConsoleTarget(s.forwarder.get());
  s.server->Start();
  return 0;
}

TeqServer* RemoteConsoleServer() { return Singletons().server.get(); }
RemoteConsoleForwarder* RemoteConsole() { return Singletons().forwarder.get(); }
