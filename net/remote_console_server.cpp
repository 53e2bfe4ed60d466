#include "net/remote_console_server.h"

#include <chrono>

#include "output/show.h"
#include "net/teq_server.h"

RemoteConsoleForwarder::RemoteConsoleForwarder(TeqServer& server)
    : server_(server), thread_([this] { Run(); }) {}

RemoteConsoleForwarder::~RemoteConsoleForwarder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

int RemoteConsoleForwarder::SendLine(const char* line) {
  // Lines written while nobody watches are not kept for later.
  if (!server_.HavePeer()) return 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() >= remote_console::kQueueLines) {
      ++dropped_;
      return 0;
    }
    lines_.emplace_back(line != nullptr ? line : "");
  }
  changed_.notify_all();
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
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    busy_ = true;
    lock.unlock();
    server_.SendString(line.c_str());
    lock.lock();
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

int CreateRemoteConsole(int port) {
  ShowText("Creating Remote Console Server");
  RemoteConsoleSingletons& s = Singletons();
  if (s.server) return 0;
  s.server = std::make_unique<TeqServer>(port, TeqServer::TextCallback(nullptr));
  s.forwarder = std::make_unique<RemoteConsoleForwarder>(*s.server);
  output::SetRemoteConsoleTarget(s.forwarder.get());
  s.server->Start();
  return 0;
}

TeqServer* RemoteConsoleServer() { return Singletons().server.get(); }
RemoteConsoleForwarder* RemoteConsole() { return Singletons().forwarder.get(); }
