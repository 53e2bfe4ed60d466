// SOCK_Acceptor and SOCK_Acceptor_Imp: a TEQ server on one TCP port.
#pragma once

#include "teq/ipc_acceptor.h"
#include "teq/processor.h"

#include <ace/SOCK_Acceptor.h>

#include <atomic>

namespace teq {

// The IPC_Acceptor for TCP: listens on a port of every local interface.
class SOCK_Acceptor_Imp : public IPC_Acceptor {
 public:
  SOCK_Acceptor_Imp(const Processor& p, int port);
  ~SOCK_Acceptor_Imp() override;

  // Buffer sizes of the listening socket (inherited by accepted ones); before start. A
  // connection widens its buffers for a message larger than they hold.
  void set_send_buffer(int size) { send_buffer_ = size; }
  void set_recv_buffer(int size) { recv_buffer_ = size; }
  // The port actually bound (the given one, or the one chosen for port 0); 0 before start.
  int port() const { return bound_port_.load(); }

  int set_option(int level, int option, void* value, int length);
  int get_option(int level, int option, void* value, int* length);

 protected:
  bool open() override;
  IPC_Connection* accept(double timeout) override;
  void close() override;
  void interrupt() override;

 private:
  // socket, buffer sizes, bind, listen: 0 or -1 (socket closed again on failure).
  int open(const ACE_INET_Addr& local_sap);

  ACE_SOCK_Acceptor acceptor_;
  const int port_;
  std::atomic<int> bound_port_{0};
  std::atomic<int> send_buffer_{0};
  std::atomic<int> recv_buffer_{0};
  const int reuse_addr_ = 1;
  const int protocol_family_ = PF_INET;
  // Peers that connect at once wait in the system's queue, not refused.
  const int backlog_ = 128;
  const int protocol_ = 0;
};

// What an application creates: a Processor (callbacks are registered on it) that owns one
// SOCK_Acceptor_Imp. Settings before start(); everything else from any thread.
class SOCK_Acceptor : public Processor {
 public:
  explicit SOCK_Acceptor(int port);
  // Shares p's processor implementation.
  SOCK_Acceptor(const Processor& p, int port);
  // Destroys the acceptor (stopping and destroying its connections), then the processor part.
  ~SOCK_Acceptor() override;

  void set_processor(int qsize, double timeout);
  void set_recver(double timeout);
  void set_sender(int qsize, double timeout);
  void set_send_buffer(int size);
  void set_recv_buffer(int size);

  using Processor::start;
  // Opens the port and starts accepting (accept time-out timeout seconds); false when the
  // port cannot be opened or the acceptor was started before.
  bool start(double timeout);
  // Stops accepting and stops every connection; final.
  void stop();

  // The bound port (useful after start on port 0); 0 before start.
  int port() const;
  // Why start failed: the system error (errno), 0 when it did not fail.
  int open_error() const;
  // See IPC_Acceptor::set_unread_limit and set_observer; before start.
  void set_unread_limit(double seconds);
  void set_observer(Acceptor_Observer* observer);
  // See IPC_Acceptor::set_connection_limits; before start.
  void set_connection_limits(int per_address, int total);
  // True while the port is open and connections are accepted.
  bool listening() const;
  // Connections currently owned (stopped ones are reaped as the acceptor goes on).
  std::size_t connection_count() const;

  int set_option(int level, int option, void* value, int length);
  int get_option(int level, int option, void* value, int* length);

 private:
  SOCK_Acceptor_Imp* acceptor_;
};

}  // namespace teq
