// IPC_Acceptor: the thread that accepts connections, starts their sender and receiver and
// owns them until they have stopped.
#pragma once

#include "teq/ipc_connection.h"
#include "teq/processor.h"
#include "thread_util/thread.h"

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <sys/socket.h>

namespace teq {

// What an application learns of the acceptor's own decisions about its connections. Called
// on the acceptor thread.
class Acceptor_Observer {
 public:
  virtual ~Acceptor_Observer() = default;
  // A connection just accepted could not be served (its threads could not be started); it
  // is closed.
  virtual void connection_refused(const Connection_Info& info, const char* reason) = 0;
  // A peer has read nothing for seconds while replies waited for it; its connection is
  // stopped right after this call.
  virtual void peer_not_reading(const Connection_Info& info, double seconds) = 0;
  // Asked for each accepted peer before anything else is done with it (address as accept
  // gave it): false closes it before its handshake. Must not wait.
  virtual bool admit(const sockaddr* address, int length) { return true; }
  // A peer closed before its handshake: not admitted, or beyond the connection limits.
  virtual void peer_refused(const std::string& address, int port, const char* reason) {}
};

class IPC_Acceptor : public thread_util::Thread {
 public:
  enum Acceptor_State { NOT_OPENED = 0, OPENED = 1, CLOSED = 2 };

  explicit IPC_Acceptor(const Processor& p);
  // Stops, then destroys every connection. Concrete classes call shutdown() first.
  ~IPC_Acceptor() override;

  // Settings, before start: processor queue and time-out (thread started by start when
  // qsize >= 0 and timeout > 0); sender queue and time-out and receiver time-out of every
  // connection accepted afterwards (none when left at -1).
  void set_processor(int qsize, double timeout);
  void set_recver(double timeout);
  void set_sender(int qsize, double timeout);
  // A connection whose peer has not read for seconds while sends waited for room in its
  // sender queue is stopped (checked about every second); negative: never.
  void set_unread_limit(double seconds);
  // Told of refused and of stalled connections, and asked who may connect (not owned;
  // must outlive the acceptor).
  void set_observer(Acceptor_Observer* observer);
  // Connections at once from one peer address and in all; a peer beyond either is closed
  // before its handshake. 0: no bound.
  void set_connection_limits(int per_address, int total);

  // Opens, starts the processor thread when configured, and starts the acceptor thread;
  // returns once it runs. False when opening failed (state stays 0) or not in state 0.
  virtual bool start(double timeout);
  // Closes the listening socket, joins the acceptor thread and stops every connection
  // (they stay owned until destruction). Only in state 1; returns promptly.
  virtual void stop();

  int acceptor_state() const { return state_.load(); }
  // Why the last start failed: a system error number (errno), 0 when none failed.
  int start_error() const { return start_error_.load(); }
  // Connections currently owned (stopped ones are reaped as the thread goes on).
  std::size_t connection_count() const;

 protected:
  int run() override;
  virtual bool open() = 0;
  // A new connection with its link attached and its handshake not yet made, or null
  // (time-out, error). Must not wait for the peer: the handshake is made by the connection's
  // receiver thread (by the acceptor thread only when no receiver is configured).
  virtual IPC_Connection* accept(double timeout) = 0;
  virtual void close() = 0;
  // Longest accept wait while stalled peers are watched for, seconds.
  static constexpr double STALL_CHECK_INTERVAL = 1.0;
  // Wakes a blocked accept in the acceptor thread without releasing the socket.
  virtual void interrupt() {}
  // For the concrete accept, right after the system accepted a peer at address (text:
  // address_text, port): null when it may be served, else why it is refused (the observer
  // has been told; the caller closes the link). Acceptor thread.
  const char* admit(const sockaddr* address, int length, const std::string& address_text, int port);

  // First step of every concrete destructor: stop and destroy every connection while the
  // concrete part still exists.
  void shutdown();
  void set_start_error(int error) { start_error_ = error; }

  Processor processor_;

 private:
  // Destroys every owned connection that has stopped and whose stop notification has left
  // the processor: its threads are joined and its id freed. Acceptor thread only.
  void reap();
  // Starts the threads of a connection just accepted (or, without a receiver, makes its
  // handshake); false when it was refused, stopped and destroyed.
  bool serve(IPC_Connection* c);
  void refuse(IPC_Connection* c, const char* reason);
  // Stops the connections whose peers have not read within the unread limit.
  void stop_stalled();

  std::atomic<double> accept_timeout_{-1.0};
  std::atomic<int> processor_qsize_{-1};
  // Set by start() once the processor thread runs, before the acceptor thread starts.
  std::atomic<bool> processor_running_{false};
  std::atomic<double> processor_timeout_{-1.0};
  std::atomic<int> sender_qsize_{-1};
  std::atomic<double> sender_timeout_{-1.0};
  std::atomic<double> recver_timeout_{-1.0};
  std::atomic<int> state_{NOT_OPENED};
  std::atomic<int> start_error_{0};
  std::atomic<double> unread_limit_{-1.0};
  std::atomic<Acceptor_Observer*> observer_{nullptr};
  std::atomic<int> per_address_limit_{0};
  std::atomic<int> total_limit_{0};

  // Changed by the acceptor thread while it runs, and by stop/shutdown after it is joined;
  // the lock lets other threads count.
  mutable ACE_Thread_Mutex map_lock_;
  std::map<std::uint32_t, IPC_Connection*> connections_;  // guarded by map_lock_
};

}  // namespace teq
