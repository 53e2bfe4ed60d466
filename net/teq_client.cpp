#include "net/teq_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>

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
constexpr int kStartPauseMs = 500;
constexpr int kSendPauseMs = 100;
constexpr std::uint16_t kZeltPort = 52165;

void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string HostName(const char* host) {
  std::string name = host != nullptr ? host : TeqClient::kLoopbackHost;
  if (name.size() > TeqClient::kHostMax) name.resize(TeqClient::kHostMax);
  return name;
}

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

void ReleaseClients();

// The two process-wide clients. Created once and kept for the whole run. At
// process exit they are stopped and their threads joined, before the library
// and ACE tear down what those threads still use.
struct ClientSlot {
  std::mutex create_mutex;  // serialises creation
  std::atomic<TeqClient*> client{nullptr};

  TeqClient* Create(std::uint16_t port, const char* host) {
    std::lock_guard<std::mutex> lock(create_mutex);
    TeqClient* existing = client.load(std::memory_order_acquire);
    if (existing != nullptr) return existing;
    TeqClient* made = new TeqClient(port, host);
    // Registered after the library's own process-wide objects exist, so it
    // runs before they are destroyed.
    static const bool release_at_exit = (std::atexit(ReleaseClients), true);
    (void)release_at_exit;
    client.store(made, std::memory_order_release);
    return made;
  }

  void Release() { delete client.exchange(nullptr, std::memory_order_acq_rel); }
};

ClientSlot& SelfSlot() {
  static ClientSlot* slot = new ClientSlot;
  return *slot;
}

ClientSlot& Level1Slot() {
  static ClientSlot* slot = new ClientSlot;
  return *slot;
}

void ReleaseClients() {
  SelfSlot().Release();
  Level1Slot().Release();
}

}  // namespace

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

int TeqClient::Start() {
  SetStarted(0);
  connector_->start_sender(kSenderQueueSize, kThreadTimeout);
  connector_->start_recver(kThreadTimeout);
  ShowText("Starting Threads for Client to " + Where());
  PauseMs(kStartPauseMs);
  return 0;
}

int TeqClient::Send(const char* text) {
  if (Started() == 0) Start();
  teq::String_Message message(text != nullptr ? text : "", teq::PRIORITY_DEFAULT);
  const int sent = connector_->send_now(message, kSendTimeout);
  int result = 0;
  if (sent != teq::RESULT_OK) {
    SetStarted(0);
    ShowError(SendErrorText(sent) + Where());
    result = 1;
  }
  PauseMs(kSendPauseMs);
  return result;
}

int TeqClient::ClearReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_.clear();
  return 0;
}

int TeqClient::GetReply(std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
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
    case teq::STRING_MESSAGE_ID: {
      std::string reply = teq::String_Message(message).text();
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = 1;
      reply_ = std::move(reply);
      return;
    }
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
  char summary[128];
  std::snprintf(summary, sizeof summary, "ID=%2d - No=%5u length %3u remote=%5u reply no=%5u",
                message.id(), message.no(), static_cast<unsigned>(message.length()), message.remote_no(),
                message.reply_no());
  ShowText("Teq Client on " + Where() + " received: Message " + summary);
}

int CreateSelfClient() { return CreateSelfClient(kZeltPort); }

int CreateSelfClient(std::uint16_t port) {
  ShowText("Creating ZELT Connection Client");
  SelfSlot().Create(port, nullptr);
  return 0;
}

TeqClient* SelfClient() { return SelfSlot().client.load(std::memory_order_acquire); }

int CreateLevel1Client(std::uint16_t port, const char* host) {
  Level1Slot().Create(port, host);
  return 0;
}

TeqClient* Level1Client() { return Level1Slot().client.load(std::memory_order_acquire); }
