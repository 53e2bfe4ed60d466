/*
 * Runs the station's client connections. Each TeqClient wraps an auto-reconnecting connector,
 * sends string messages and keeps the last string message it received as its reply. The
 * connector's threads call OnMessage, which stores the reply and the started flag under mutex_;
 * the caller's thread reads them through GetReply, NoReply and Started. Send starts the sender and
 * receiver threads on first use and again after any failed send. Clients are shared process-wide
 * in two tables keyed by host and port: each is made on first request and all are released
 * together at exit.
 */
#include "net/teq_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "util/number.h"
#include "output/show.h"
#include "teq/callback.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "teq/sock_connector.h"

namespace {

// Fixed values of the station's client connections.
constexpr double kRetryInterval = 0.5;     // seconds between connection attempts
constexpr int kSendBufferSize = 130000;    // bytes
constexpr int kSenderQueueSize = 10;       // messages
constexpr double kThreadTimeout = 30.0;    // seconds, one sender or receiver pass
constexpr double kSendTimeout = 5.0;       // seconds for one send_now
// After starting the threads, so the connection has time to come up before the first send.
constexpr int kStartPauseMs = 500;
// Paused after every send, whether it succeeded or not.
constexpr int kSendPauseMs = 100;

// Null means the loopback host. Longer names are cut to kHostMax, and the table key and the
// connector both use the cut name.
std::string HostName(const char* host) {
  std::string name = host != nullptr ? host : TeqClient::kLoopbackHost;
  if (name.size() > TeqClient::kHostMax) name.resize(TeqClient::kHostMax);
  return name;
}

// Each text is completed with Where(); any other result gets the general text.
const char* SendErrorText(int result) {
  switch (result) {
    case teq::RESULT_TIMEOUT:
      return "Error: Timeout for Send to ";
    case teq::RESULT_STOPPED:
      return "Error: Connection is STOPPED to ";
    case teq::RESULT_BROKEN:
      return "Error: Connection is BROKEN to ";
    default:
      return "Error Sending Message to ";
  }
}

// The process-wide clients, by kind and address. Created once and kept for
// the whole run. At process exit they are stopped and their threads joined,
// before the library and ACE tear down what those threads still use.
class ClientTable {
 public:
  using Key = std::pair<std::string, std::uint16_t>;  // host, port

  // The client for key, made on first use. made: it was made now.
  TeqClient& Get(const Key& key, bool& made) {
    std::lock_guard<std::mutex> lock(mutex_);
    made = false;
    auto it = clients_.find(key);
    if (it != clients_.end()) return *it->second;
    // Registered after the library's own process-wide objects exist, so it
    // runs before they are destroyed.
    static const bool release_at_exit = (std::atexit(ReleaseAll), true);
    (void)release_at_exit;
    made = true;
    auto client = std::make_unique<TeqClient>(key.second, key.first.c_str());
    return *clients_.emplace(key, std::move(client)).first->second;
  }

  TeqClient* Find(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(key);
    return it != clients_.end() ? it->second.get() : nullptr;
  }

 private:
  static void ReleaseAll();

  std::mutex mutex_;
  std::map<Key, std::unique_ptr<TeqClient>> clients_;  // guarded by mutex_
};

// Allocated and never deleted, so the table outlives static destruction; ReleaseAll empties it at
// exit.
ClientTable& SelfClients() {
  static ClientTable* table = new ClientTable;
  return *table;
}

ClientTable& Level1Clients() {
  static ClientTable* table = new ClientTable;
  return *table;
}

// Each map is swapped out under its lock, so the lock is held only for the swap.
void ClientTable::ReleaseAll() {
  for (ClientTable* table : {&SelfClients(), &Level1Clients()}) {
    std::map<Key, std::unique_ptr<TeqClient>> clients;
    {
      std::lock_guard<std::mutex> lock(table->mutex_);
      clients.swap(table->clients_);
    }
    clients.clear();  // stops and joins each client's threads outside the lock
  }
}

}  // namespace

// The callback keeps this, so the client must not move; the tables hold clients through
// unique_ptr, which keeps each address fixed.
TeqClient::TeqClient(std::uint16_t port, const char* host) : port_(port), host_(HostName(host)) {
  connector_ = std::make_unique<teq::SOCK_Auto_Connector>(port_, host_.c_str(), kRetryInterval);
  connector_->set_send_buffer(kSendBufferSize);
  connector_->insert_cb(0, teq::Call_Mem_Fun_ID<TeqClient, TeqClient, void>(this, &TeqClient::OnMessage));
}

TeqClient::~TeqClient() {
  // Stop first: the connector's threads call OnMessage on this object. The
  // stop itself is not reported.
  closing_.store(true);
  connector_->stop();
  connector_.reset();
}

int TeqClient::Start(platform::Sleeper& sleeper) {
  // started_ becomes 1 only when OnMessage sees a connection START or a string message.
  SetStarted(0);
  connector_->start_sender(kSenderQueueSize, kThreadTimeout);
  connector_->start_recver(kThreadTimeout);
  ShowText("Starting Threads for Client to " + Where());
  sleeper.SleepMs(kStartPauseMs);
  return 0;
}

int TeqClient::Send(const char* text, platform::Sleeper& sleeper) {
  // A failed send resets started_ to 0, so the next Send starts the threads again, including the
  // 500 ms pause.
  if (Started() == 0) Start(sleeper);
  teq::String_Message message(text != nullptr ? text : "", teq::PRIORITY_DEFAULT);
  // Blocks for up to kSendTimeout seconds.
  const int sent = connector_->send_now(message, kSendTimeout);
  int result = 0;
  if (sent != teq::RESULT_OK) {
    SetStarted(0);
    ShowError(SendErrorText(sent) + Where());
    result = 1;
  }
  sleeper.SleepMs(kSendPauseMs);
  return result;
}

int TeqClient::ClearReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_.clear();
  return 0;
}

int TeqClient::GetReply(std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty stored reply counts as no reply: 1, with out left as it was.
  if (reply_.empty()) return 1;
  out = reply_;
  return 0;
}

int TeqClient::NoReply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reply_.empty() ? 1 : 0;
}

int TeqClient::Started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

void TeqClient::SetStarted(int started) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = started;
}

std::string TeqClient::Where() const { return host_ + " Port #" + FormatNumber(port_); }

void TeqClient::OnMessage(teq::IPC_Message message) {
  if (closing_.load()) return;
  const char* event = nullptr;
  switch (message.id()) {
    // The reply text is built before the lock is taken. A string message from the server marks the
    // client started as well.
    case teq::STRING_MESSAGE_ID: {
      std::string reply = teq::String_Message(message).text();
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = 1;
      reply_ = std::move(reply);
      return;
    }
    // Only START sets started_; STOP and BROKEN leave it as it is, and only a failed Send clears
    // it.
    case teq::CONN_START_ID:
      SetStarted(1);
      event = " received: connection START message";
      break;
    case teq::CONN_STOP_ID:
      event = " received: connection STOP message";
      break;
    case teq::CONN_BROKEN_ID:
      event = " received: connection BROKEN message";
      break;
    case teq::CONN_RECONNECTED_ID:
      event = " received: connection RECONNECTED message";
      break;
    default:
      break;
  }
  if (event != nullptr) {
    ShowText("Teq Client Connection to " + Where() + event);
    return;
  }
  // Any other message is summarised; snprintf cuts the summary to fit 128 bytes.
  char summary[128];
  std::snprintf(summary, sizeof summary, "ID=%2d - No=%5u length %3u remote=%5u reply no=%5u",
                message.id(), message.no(), static_cast<unsigned>(message.length()), message.remote_no(),
                message.reply_no());
  ShowText("Teq Client on " + Where() + " received: Message " + summary);
}

// Self clients always connect to the loopback host; the creation line is written only when the
// client is new.
TeqClient& SelfClient(std::uint16_t port) {
  bool made = false;
  TeqClient& client = SelfClients().Get({TeqClient::kLoopbackHost, port}, made);
  if (made) ShowText("Creating ZELT Connection Client");
  return client;
}

TeqClient* FindSelfClient(std::uint16_t port) {
  return SelfClients().Find({TeqClient::kLoopbackHost, port});
}

// The host goes through HostName, so the key matches the name the client connects to.
TeqClient& Level1Client(const std::string& host, std::uint16_t port) {
  bool made = false;
  return Level1Clients().Get({HostName(host.c_str()), port}, made);
}
