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

namespace teq {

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

  // Opens, starts the processor thread when configured, and starts the acceptor thread;
  // returns once it runs. False when opening failed (state stays 0) or not in state 0.
  virtual bool start(double timeout);
  // Closes the listening socket, joins the acceptor thread and stops every connection
  // (they stay owned until destruction). Only in state 1; returns promptly.
  virtual void stop();

  int acceptor_state() const { return state_.load(); }
  // Connections currently owned (stopped ones are reaped as the thread goes on).
  std::size_t connection_count() const;

 protected:
  int run() override;
  virtual bool open() = 0;
  // A new, already handshaken connection, or null (time-out, error, or a peer dropped).
  virtual IPC_Connection* accept(double timeout) = 0;
  virtual void close() = 0;
  // Wakes a blocked accept in the acceptor thread without releasing the socket.
  virtual void interrupt() {}

  // First step of every concrete destructor: stop and destroy every connection while the
  // concrete part still exists.
  void shutdown();

  Processor processor_;

 private:
  // Destroys every owned connection that has stopped and whose stop notification has left
  // the processor: its threads are joined and its id freed. Acceptor thread only.
  void reap();

  std::atomic<double> accept_timeout_{-1.0};
  std::atomic<int> processor_qsize_{-1};
  std::atomic<double> processor_timeout_{-1.0};
  std::atomic<int> sender_qsize_{-1};
  std::atomic<double> sender_timeout_{-1.0};
  std::atomic<double> recver_timeout_{-1.0};
  std::atomic<int> state_{NOT_OPENED};

  // Changed by the acceptor thread while it runs, and by stop/shutdown after it is joined;
  // the lock lets other threads count.
  mutable ACE_Thread_Mutex map_lock_;
  std::map<std::uint32_t, IPC_Connection*> connections_;  // guarded by map_lock_
};

}  // namespace teq
