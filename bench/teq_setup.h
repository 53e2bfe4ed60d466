// TEQ set up as the station sets it up, for the harness's own servers and
// clients: a server answers in a callback on its processor thread, a client
// sends from the caller's thread and gets its replies on its receiver thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "teq/ipc_message.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connector.h"

namespace bench {

// The station's client settings. They are private to net/teq_client.cpp, so
// they are copied here; keep them equal to kRetryInterval, kSendBufferSize,
// kSenderQueueSize, kThreadTimeout and kSendTimeout there.
namespace station_client {
inline constexpr double kRetryInterval = 0.5;   // seconds between connection attempts
inline constexpr int kSendBufferSize = 130000;  // bytes
inline constexpr int kSenderQueueSize = 10;     // messages
inline constexpr double kThreadTimeout = 30.0;  // seconds, one sender or receiver pass
inline constexpr double kSendTimeout = 5.0;     // seconds for one send_now
}  // namespace station_client

// Longest the harness waits for one reply before it calls the contender
// failed.
inline constexpr double kReplyWait = 10.0;

// A SOCK_Acceptor on a free port of this host with the station server's
// queue sizes, time-outs and buffer sizes (net/teq_server.h), calling
// on_message for every message on its processor thread.
class TeqStationServer {
 public:
  using OnMessage = std::function<void(const teq::IPC_Message&)>;
  explicit TeqStationServer(OnMessage on_message);
  ~TeqStationServer();
  // Listening: the port; 0 when the port could not be opened.
  int port() const { return port_; }

 private:
  void Receive(teq::IPC_Message message);

  OnMessage on_message_;
  int port_ = 0;
  std::unique_ptr<teq::SOCK_Acceptor> acceptor_;  // last: stopped before on_message_ goes
};

// A SOCK_Auto_Connector set up as the station's client (TeqClient) sets up
// its own. One caller thread at a time sends a request and waits for the
// message that answers it (matched by its reply number); other messages are
// ignored.
class TeqRequester {
 public:
  TeqRequester(int port, const std::string& host);
  ~TeqRequester();

  // Makes the connection and its handshake: true when it is open. Caller thread.
  bool Connect(double timeout);
  // Sends request with send_now and waits up to timeout seconds for its
  // answer, which goes to *reply. teq::RESULT_OK, or the failed send's
  // result, or teq::RESULT_TIMEOUT when no answer came. Caller thread.
  int Request(const teq::IPC_Message& request, double timeout, teq::IPC_Message* reply);
  // One-way: send_now with the station client's time-out. Caller thread.
  int Send(const teq::IPC_Message& message);
  // One-way through the connector's sender queue (send): the sender thread writes what
  // waits with one gathered write. teq::RESULT_QUEUED once handed over. Caller thread.
  int Post(const teq::IPC_Message& message);

 private:
  void Receive(teq::IPC_Message message);

  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint32_t awaited_ = 0;  // guarded by mutex_: 0 while nothing is awaited
  bool arrived_ = false;       // guarded by mutex_
  teq::IPC_Message answer_;    // guarded by mutex_
  std::unique_ptr<teq::SOCK_Auto_Connector> connector_;  // last: stopped first
};

}  // namespace bench
