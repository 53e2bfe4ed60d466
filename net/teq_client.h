// TeqClient: the station's client side over TEQ.
//
// One auto-reconnecting connection to one host and port; sends texts on it
// and keeps the text of the last string message that came back, which the
// caller polls for an answer (SendAndAwaitReply in net/reply_wait.h). The
// station has two process-wide clients, each created on first use for the
// address start-up hands to its user: the self client (the station's own
// ZELT server on the local host) and the level-1 client (the level-1 trigger
// control computer).
//
// Threads: Send, Start, ClearReply, GetReply and NoReply are called by one
// caller thread at a time (the main thread); OnMessage runs on the
// connection's receiver thread, or on whichever thread makes the connection's
// handshake. The reply and the started flag are shared between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sleeper.h"

namespace teq {
class IPC_Message;
class SOCK_Auto_Connector;
}  // namespace teq

class TeqClient {
 public:
  // Longest host name kept; longer names are cut.
  static constexpr std::size_t kHostMax = 80;
  // The name of the local machine used when no host is given.
  static constexpr char kLoopbackHost[] = "localhost";

  // A client for port on host (null: the local machine). Makes no connection
  // and starts no thread; the first Send does.
  TeqClient(std::uint16_t port, const char* host);
  // Stops the connection (without reporting it) and joins its threads. The
  // process-wide clients are destroyed only at process exit.
  ~TeqClient();
  TeqClient(const TeqClient&) = delete;
  TeqClient& operator=(const TeqClient&) = delete;

  // Starts the connection's sender and receiver (threads that exist already
  // are kept), writes "Starting Threads for Client to <host> Port #<port>" and
  // pauses 500 ms through sleeper. Returns 0. Caller thread.
  int Start(platform::Sleeper& sleeper = platform::RealSleeper());
  // Sends text as a string message, running Start first while the connection
  // has not proved itself. 0 when sent, 1 when sending failed (error line
  // written). Waits up to 5 s for the write, then pauses 100 ms through
  // sleeper. Caller thread.
  int Send(const char* text, platform::Sleeper& sleeper = platform::RealSleeper());
  int Send(const std::string& text, platform::Sleeper& sleeper = platform::RealSleeper()) {
    return Send(text.c_str(), sleeper);
  }
  // Forgets the last reply. Returns 0. Any thread; takes mutex_.
  int ClearReply();
  // 1 when there is no reply (out unchanged); else copies the reply into out
  // and returns 0. The reply is kept. Any thread; takes mutex_.
  int GetReply(std::string& out) const;
  // 1 while there is no reply, 0 otherwise. Any thread; takes mutex_.
  int NoReply() const;
  // 1 once the connection has shown that it works (START or a string message
  // came), 0 before and after a failed send. Any thread; takes mutex_.
  int Started() const;

  // The receive callback registered with the connector for every message id.
  // Library threads only; takes mutex_ briefly, writes lines without it.
  void OnMessage(teq::IPC_Message message);

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

 private:
  void SetStarted(int started);
  std::string Where() const;  // "<host> Port #<port>"

  std::unique_ptr<teq::SOCK_Auto_Connector> connector_;
  const std::uint16_t port_;
  const std::string host_;

  std::atomic<bool> closing_{false};  // set once the destructor runs

  mutable std::mutex mutex_;
  int started_ = 0;    // guarded by mutex_
  std::string reply_;  // guarded by mutex_
};

// The process-wide clients: one per address, each made on first use and
// kept for the whole run (at process exit they are stopped and joined). In
// the station each kind is asked for one address only.

// The self client towards the ZELT server on port of the local machine.
// Made on first use, which writes "Creating ZELT Connection Client". Any
// thread.
TeqClient& SelfClient(std::uint16_t port);
// The self client for port when it has been made, else null. Any thread.
TeqClient* FindSelfClient(std::uint16_t port);

// The level-1 client towards port on host. Made on first use. Any thread.
TeqClient& Level1Client(const std::string& host, std::uint16_t port);
