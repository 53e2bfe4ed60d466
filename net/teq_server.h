// TeqServer: the station's server side over TEQ.
//
// Listens on one port, hands every string message to a text callback and
// answers on the connection it came from, reports connection events on the
// console, and remembers the connection of the latest string message as its
// current peer, to which SendString writes. Serves the ZELT command server
// and the remote console.
//
// Threads: OnMessage runs on the acceptor's processor thread, one message at a
// time; SendString is called from every thread that writes console lines. The
// peer is shared between them and guarded by peer_mutex_.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/allowed_hosts.h"
#include "teq/connection_handle.h"

namespace teq {
class IPC_Message;
class SOCK_Acceptor;
}  // namespace teq

namespace teq_server {
inline constexpr int kReplySize = 257;  // reply buffer of a text callback
inline constexpr int kReplyMax = 256;   // longest reply sent
// The longest a reply may wait for room in its peer's queue where a caller
// can afford to wait; TeqServer's processor serves every peer and never waits.
inline constexpr double kReplyTimeout = 0.3;
// A peer that has read nothing for this long while its replies waited is
// closed: one peer that stops reading must not hold the others up.
inline constexpr double kUnreadLimit = 5.0;
inline constexpr double kSendStringTimeout = 5.0;
inline constexpr int kRecvBuffer = 130000;
inline constexpr int kProcessorQueue = 10;
inline constexpr double kProcessorTimeout = 60.0;
inline constexpr double kReceiverTimeout = 60.0;
// Replies are queued without waiting, so the queue must hold what a peer that
// does read may have outstanding (a burst of pipelined commands): a reply
// that finds it full is dropped and the peer taken as one that stopped reading.
inline constexpr int kSenderQueue = 1024;
inline constexpr double kSenderTimeout = 30.0;
inline constexpr double kAcceptTimeout = 10.0;
}  // namespace teq_server

// Who may connect to a server and how many at once (see net/allowed_hosts.h).
struct PeerAdmission {
  std::shared_ptr<net::AllowedHosts> hosts;  // null: every host
  int per_host = 16;                         // connections at once from one address; 0: any
  int total = 256;                           // connections at once in all; 0: any
};

class TeqServer {
 public:
  // text: the received text; reply: kReplySize characters to fill with a
  // terminated reply; *send: set to 1 to send it. 1 = processing failed.
  using TextCallback = int (*)(const char* text, char* reply, int* send);
  // 0 when the callback consumed the message, 1 when it did not.
  using MessageCallback = int (*)(const teq::IPC_Message& message);

  // Sets the handshake identity and trace settings of the library and
  // configures (does not start) an acceptor for port (0: any free port).
  TeqServer(int port, TextCallback callback);
  TeqServer(int port, MessageCallback callback);
  ~TeqServer();
  TeqServer(const TeqServer&) = delete;
  TeqServer& operator=(const TeqServer&) = delete;

  // Writes "Starting Threads for Server on local port #<port>" and starts
  // accepting. 0 when listening; 1 when the port could not be opened, after
  // an error line naming the port and the reason.
  int Start();
  // Who may connect and how many; before Start (the default admits every host, 16
  // connections from one address and 256 in all). A peer refused is closed before its
  // handshake and reported on the console once a minute per address.
  void SetAdmission(const PeerAdmission& admission);
  // True once Start has opened the port.
  bool listening() const;

  // Sends text to the current peer if its connection is OPEN (waits up to
  // 5 s for the write): 0; 1 when there is no usable peer (it is forgotten).
  // Any thread.
  int SendString(const char* text);
  // True while a peer is remembered. Any thread; does not wait.
  bool HavePeer() const;
  // The remembered peer; a handle of id 0 when there is none. Any thread.
  teq::Connection_Handle Peer() const;

  // The receive callback registered with the processor for every message.
  // Processor thread.
  void OnMessage(teq::IPC_Message message);

  // For the station's status (read only, any thread): connections currently
  // open on the port, and "host:port" of the current peer ("" when none).
  std::size_t ConnectionCount() const;
  std::string PeerAddress() const;

  // The port asked for, and the port actually listened on after Start.
  int port() const { return port_; }
  int bound_port() const;

 private:
  // Writes the acceptor's decisions (refused and stalled peers) as error
  // lines, on the acceptor's thread.
  class Observer;

  void Configure();
  void RememberPeer(const teq::Connection_Handle& connection);
  void ShowConnectionLine(const teq::IPC_Message& message, const char* event);

  std::unique_ptr<Observer> observer_;
  std::unique_ptr<teq::SOCK_Acceptor> acceptor_;  // after observer_: its thread calls it
  const int port_;
  TextCallback text_callback_ = nullptr;
  MessageCallback message_callback_ = nullptr;

  mutable std::mutex peer_mutex_;
  int have_peer_ = 0;                                // guarded by peer_mutex_
  std::unique_ptr<teq::Connection_Handle> peer_;     // guarded by peer_mutex_
};
