/*
 * Builds the harness's TEQ endpoints with the station's settings. TeqStationServer binds an
 * acceptor to port 0, so the system picks a free port, and forwards each message to a stored
 * callback on the processor thread. TeqRequester pairs a caller blocked in Request with its
 * receiver thread. Request records the awaited message number under the mutex, and Receive hands
 * over the first string or opaque message whose reply number matches, then wakes the caller.
 */
#include "bench/teq_setup.h"

#include <chrono>

#include "net/teq_server.h"
#include "teq/callback.h"
#include "teq/general.h"

namespace bench {

TeqStationServer::TeqStationServer(OnMessage on_message) : on_message_(std::move(on_message)) {
  // As TeqServer::Configure and TeqServer::Start do for the station's ports.
  acceptor_ = std::make_unique<teq::SOCK_Acceptor>(0);
  acceptor_->set_recv_buffer(teq_server::kRecvBuffer);
  acceptor_->set_processor(teq_server::kProcessorQueue, teq_server::kProcessorTimeout);
  acceptor_->set_recver(teq_server::kReceiverTimeout);
  acceptor_->set_sender(teq_server::kSenderQueue, teq_server::kSenderTimeout);
  acceptor_->insert_cb(0, teq::Call_Mem_Fun_ID<TeqStationServer>(this, &TeqStationServer::Receive));
  // port_ stays 0 when start fails; that is how callers tell that the server could not listen.
  if (acceptor_->start(teq_server::kAcceptTimeout)) port_ = acceptor_->port();
}

TeqStationServer::~TeqStationServer() {
  acceptor_->stop();
  acceptor_.reset();
}

void TeqStationServer::Receive(teq::IPC_Message message) { on_message_(message); }

TeqRequester::TeqRequester(int port, const std::string& host) {
  // As TeqClient's constructor and TeqClient::Start do.
  connector_ = std::make_unique<teq::SOCK_Auto_Connector>(port, host, station_client::kRetryInterval);
  connector_->set_send_buffer(station_client::kSendBufferSize);
  connector_->insert_cb(0, teq::Call_Mem_Fun_ID<TeqRequester>(this, &TeqRequester::Receive));
  connector_->start_sender(station_client::kSenderQueueSize, station_client::kThreadTimeout);
  connector_->start_recver(station_client::kThreadTimeout);
}

TeqRequester::~TeqRequester() {
  connector_->stop();
  connector_.reset();
}

bool TeqRequester::Connect(double timeout) {
  return connector_->connect(timeout, station_client::kRetryInterval) == teq::RESULT_OK;
}

int TeqRequester::Request(const teq::IPC_Message& request, double timeout, teq::IPC_Message* reply) {
  // Awaited before it is sent: the answer may come before send_now returns.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    awaited_ = request.no();
    arrived_ = false;
  }
  const int sent = connector_->send_now(request, station_client::kSendTimeout);
  std::unique_lock<std::mutex> lock(mutex_);
  if (sent != teq::RESULT_OK) {
    // With awaited_ cleared, Receive drops any late answer to this request.
    awaited_ = 0;
    return sent;
  }
  // The predicate reads arrived_ under the lock, so an answer stored before the wait begins is
  // still seen.
  const bool came = answered_.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return arrived_; });
  awaited_ = 0;
  if (!came) return teq::RESULT_TIMEOUT;
  if (reply != nullptr) *reply = answer_;
  // The stored answer is cleared so that the next request does not keep this one's message.
  answer_ = teq::IPC_Message();
  return teq::RESULT_OK;
}

int TeqRequester::Send(const teq::IPC_Message& message) {
  return connector_->send_now(message, station_client::kSendTimeout);
}

int TeqRequester::Post(const teq::IPC_Message& message) {
  return connector_->send(message, station_client::kSendTimeout);
}

void TeqRequester::Receive(teq::IPC_Message message) {
  if (message.id() != teq::STRING_MESSAGE_ID && message.id() != teq::OPAQUE_MESSAGE_ID) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Ignores messages while nothing is awaited, answers to another request, and a second answer to
  // the same request.
  if (awaited_ == 0 || message.reply_no() != awaited_ || arrived_) return;
  answer_ = message;
  arrived_ = true;
  answered_.notify_one();
}

}  // namespace bench
