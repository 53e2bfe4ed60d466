// IPC_Connection: the transport-independent half of a TEQ connection (state machine, locks,
// handshake, sender queue and threads, statistics); SR_Thread drives its sender and receiver.
#pragma once

#include "teq/connection_handle.h"
#include "teq/ipc_message.h"
#include "teq/processor.h"
#include "thread_util/queue.h"
#include "thread_util/thread.h"

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace teq {

class IPC_Connection;

// Calls one pass function of its connection again and again until the pass reports the
// connection stopped or the thread is asked to stop. Starts at once (see running()).
class SR_Thread : public thread_util::Thread {
 public:
  using Pass = bool (IPC_Connection::*)(double);
  // stack_size: bytes of stack (0: the system's default).
  SR_Thread(IPC_Connection* conn, Pass fn, double timeout, std::size_t stack_size);
  // Asks the thread to stop and joins it.
  ~SR_Thread() override;
  // False when the system could not start the thread.
  bool running() const { return running_; }

 protected:
  int run() override;

 private:
  IPC_Connection* conn_;
  Pass fn_;
  double timeout_;
  bool running_ = false;
};

// Locks: state lock, then receive lock, then send lock, all re-entrant. Reads are serialised
// by the receive lock and writes by the send lock, so a read and a write run in parallel.
// Public operations are safe from any thread unless said otherwise.
class IPC_Connection {
 public:
  enum State { INIT = 0, OPEN = 1, BROKEN = 2, DISCONNECTED = 3, STOPPED = 4 };

  // Handshake and notification dispatch time-out, seconds.
  static constexpr double HANDSHAKE_TIMEOUT = 0.1;

  explicit IPC_Connection(const Processor& p);
  // Unregisters, stops, joins the threads. Concrete classes call finish() first.
  virtual ~IPC_Connection();

  IPC_Connection(const IPC_Connection&) = delete;
  IPC_Connection& operator=(const IPC_Connection&) = delete;

  // Final: closes the link, wakes the threads and dispatches one Conn_Stop_Msg; a second
  // call does nothing. Returns once a read or write in progress has been cut short.
  virtual void stop();

  // Moves exactly len bytes within timeout: 1 done, 0 time-out (nothing moved), -2 broken,
  // -1 other error. Called under the send (receive) lock.
  virtual int send_buf(const void* buf, std::size_t len, double timeout) = 0;
  virtual int recv_buf(void* buf, std::size_t len, double timeout) = 0;

  // The handshake (under the state lock): writes this process's Conn_Info_Msg, reads the
  // peer's, each within 0.1 s; true when both went through (state OPEN, START or
  // RECONNECTED dispatched). Called by the socket layer for every new link.
  bool start();
  // Starts the receiver thread (once; not after stop). false when it could not be started.
  bool start_recver(double timeout);
  // Creates the sender queue (qsize messages) and starts the sender thread (once each). false
  // when the thread could not be started.
  bool start_sender(int qsize, double timeout);
  // For a link a server has accepted: the handshake is left to the receiver thread, which
  // makes it before its first read, so that the thread that accepts never waits for a peer.
  // Before start_recver. Such a connection that stops before its handshake went through
  // dispatches no Conn_Stop_Msg: it never was a connection for the application.
  void defer_handshake();
  // Stacks of the sender and receiver threads started after this call, bytes (0, the default:
  // the system's). For a connection whose messages go to a processor thread, so that no
  // application callback runs on its own threads: see ACCEPTED_SENDER_STACK.
  void set_thread_stacks(std::size_t sender, std::size_t receiver);
  // What the sender and receiver threads of an accepted connection need: their own code, the
  // trace output and, on the receiver, the peer's name lookup (about 17 KiB through the
  // name service), with room to spare; the system's default would be 8 MiB of address space
  // for each. Sanitizer builds keep the default, their frames being several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr std::size_t ACCEPTED_SENDER_STACK = 0;
  static constexpr std::size_t ACCEPTED_RECEIVER_STACK = 0;
#else
  static constexpr std::size_t ACCEPTED_SENDER_STACK = 64 * 1024;
  static constexpr std::size_t ACCEPTED_RECEIVER_STACK = 96 * 1024;
#endif
  // True once a handshake has gone through on this connection.
  bool was_opened() const { return opened_.load(); }
  // Seconds since a send found the sender queue full, when the sender has written nothing
  // since (the peer is not reading); 0 otherwise.
  double not_reading_for() const;

  // Queued (2) when a sender exists, 0 when its queue stayed full, -4 when stopped, -1 for a
  // message without a block; otherwise send_now. With a sender, a message finds nothing queued
  // before it and the link ready to take it at once is written by the calling thread (still
  // 2: handed over, as a queued one), which saves the hand-off to the sender thread; it never
  // waits for the link there, and never goes ahead of a message queued before it.
  int send(const IPC_Message& msg, double timeout);
  // Written by the calling thread: 1 written; 0 not written (time-out, or the link was
  // re-established meanwhile: send again); -1, -2, -4.
  int send_now(const IPC_Message& msg, double timeout);
  // One write of header and body under the send lock; no link check. The rest of a message
  // the sender had only partly written goes out first, so the stream keeps its framing.
  int send_msg(const IPC_Message& msg, double timeout);
  // Read by the calling thread: 1 msg holds a new message; 0 nothing read (msg untouched);
  // -3 bad header and -1 lost framing (the link is then handled as broken); -2, -4.
  int recv_now(IPC_Message& msg, double timeout);
  // One read of header and body under the receive lock; no link check.
  int recv_msg(IPC_Message& msg, double timeout);
  // 1 when open; connects (re)connectable links; -4 when stopped or while another thread
  // handles a break (BROKEN); 0 when the state lock stayed busy for the time-out.
  int check(double timeout);
  // Handles a broken link: closes it, dispatches Conn_Broken_Msg, tries one reconnection.
  // -2 can never reconnect (now stopped); 0 not re-established, or re-established (the
  // message in hand was neither written nor read); -4 stopped meanwhile.
  int broken();
  // Sets msg's connection and hands it to the processor, retrying while the result is 0,
  // forever is set and the connection is not stopped. Returns the last result.
  int dispatch(IPC_Message msg, double timeout, bool forever);

  bool stopped() const { return state_.load() == STOPPED; }
  bool is_open() const { return state_.load() == OPEN; }
  // The address an accepted peer connected from, as the acceptor read it ("" for a
  // connection that was not accepted). Set by the acceptor thread before the connection's
  // threads start; read by it afterwards.
  const std::string& peer_address() const { return peer_address_; }
  void set_peer_address(const std::string& address) { peer_address_ = address; }
  int state() const { return state_.load(); }
  // A copy of the statistics and identity record.
  Connection_Info info() const;
  Connection_Handle handle() const { return handle_; }
  // Stopped, and its stop notification has left the processor (or has been held elsewhere
  // for STOP_NOTICE_GRACE seconds): it may be destroyed.
  bool reapable() const;
  static constexpr double STOP_NOTICE_GRACE = 2.0;

  // The passes run by the SR_Threads; true when the connection is stopped.
  bool run_recver(double timeout);
  bool run_sender(double timeout);

 protected:
  // The deferred handshake of an accepted link, on the receiver thread: start() by default.
  virtual bool open_accepted() { return start(); }
  // Writes count parts in order within timeout (one deadline for all); *written gets the
  // bytes that went out whatever the result. Results as send_buf. Under the send lock. By
  // default the parts are copied into one block for send_buf.
  virtual int send_parts(const iovec* parts, int count, double timeout, std::size_t* written);
  // Writes what the link takes of the parts at once, without waiting: the bytes written, 0
  // when it would have to wait, -1 on an error (left for the sender thread to meet). Under
  // the send lock. By default 0: such a link leaves every message to its sender thread.
  virtual long send_ready(const iovec* parts, int count);
  // Reads at least min and at most max bytes within timeout; *got gets the bytes read. Results
  // as recv_buf (1 once min bytes are in). Under the receive lock. By default exactly min
  // bytes through recv_buf.
  virtual int recv_some(void* buf, std::size_t min, std::size_t max, double timeout, std::size_t* got);
  // A body of length bytes is about to be read: the transport may make room for it. Under the
  // receive lock. By default nothing.
  virtual void expect_body(std::size_t length);
  // 1 new link up and its handshake done; 0 gave up within timeout; -2 never.
  virtual int reconnect(double timeout);
  virtual void close();
  // Cuts short reads and writes in progress in other threads without releasing the link
  // (called under the state lock before close).
  virtual void interrupt();

  // First step of every concrete destructor: unregisters (waiting for pinned handle calls),
  // stops, and joins both threads, so that no thread runs into a destroyed derived part.
  void finish();

  // The state lock taken within timeout seconds (negative: without limit); re-entrant.
  class State_Lock {
   public:
    State_Lock(ACE_Recursive_Thread_Mutex& lock, double timeout);
    ~State_Lock();
    State_Lock(const State_Lock&) = delete;
    State_Lock& operator=(const State_Lock&) = delete;
    bool locked() const { return locked_; }

   private:
    ACE_Recursive_Thread_Mutex& lock_;
    bool locked_ = false;
  };

  // For the transport: a new link is attached (under the state lock).
  void link_attached();
  void set_ports(int local_port, int remote_port, const std::string& remote_host);
  // True once stop() has begun; pause() returns early then.
  bool stop_requested() const { return stop_requested_.load(); }
  // Sleeps seconds, or less when stop() begins. Any thread.
  void pause(double seconds);

  ACE_Recursive_Thread_Mutex state_lock_;
  ACE_Recursive_Thread_Mutex recv_lock_;
  ACE_Recursive_Thread_Mutex send_lock_;

 private:
  std::string peer_address_;
  int broken_link(unsigned generation);
  int send_msg_on(const IPC_Message& msg, double timeout, unsigned& generation);
  int recv_msg_on(IPC_Message& msg, double timeout, unsigned& generation);
  // Reads the body announced by msg's header into msg, within timeout for the whole body,
  // taking its share of the process's Body_Budget first. Receive lock held.
  int recv_body(IPC_Message& msg, double timeout);
  // Exactly len bytes of the stream, first from what an earlier read brought in beyond its
  // message. Results as recv_buf. Receive lock held.
  int read_exact(char* to, std::size_t len, double timeout);
  // True when what an earlier read brought in holds a whole message (or a header that is
  // bad), so that the next recv_now takes it without waiting.
  bool whole_message_buffered();
  // Hands batch to the processor as dispatch(.., true) does each, together.
  void dispatch_batch(std::vector<IPC_Message>& batch, double timeout);
  // Adds a received message to the batch for the processor, or traces why it is dropped.
  void collect(const IPC_Message& msg, std::vector<IPC_Message>& batch);
  // Most messages a receiver hands to the processor at once: what one read brought in whole.
  // Replies to them may all be on their way while the receiver is not looking at its sender
  // queue, so they must fit in the room it keeps (HELD_BACK_ROOM).
  static constexpr std::size_t RECV_BATCH = 32;

  // Writes what waits in unsent_ and the queue, in order, as one gathered write (at most
  // BATCH_MESSAGES messages, BATCH_BYTES bytes past the first). Sender thread.
  int write_batch(double timeout, unsigned& generation);
  // Writes the rest of a message the sender had only partly written on the current link, so
  // that nothing else goes out in its middle. Send lock held.
  int finish_cut_message(double timeout);
  // The direct write of send(): true when msg was written, or its rest handed to the sender,
  // or it was queued; false when the caller must queue it as usual.
  bool send_direct(const IPC_Message& msg, thread_util::queue<IPC_Message>& q);
  // Drops the written bytes from unsent_, counting every message written whole. Send lock held.
  void account_written(std::size_t messages, std::size_t written);

  mutable ACE_Thread_Mutex info_lock_;
  Connection_Info info_;  // guarded by info_lock_

  const double handshake_timeout_ = HANDSHAKE_TIMEOUT;
  Connection_Handle handle_;
  Processor processor_;
  std::atomic<int> state_{INIT};
  // Counts links attached; a failure seen on an older link must not break a newer one.
  std::atomic<unsigned> link_generation_{0};
  std::atomic<bool> stop_requested_{false};
  ACE_Thread_Mutex pause_lock_;
  ACE_Condition<ACE_Thread_Mutex> pause_wake_;

  ACE_Thread_Mutex threads_lock_;
  SR_Thread* receiver_ = nullptr;  // guarded by threads_lock_
  SR_Thread* sender_ = nullptr;    // guarded by threads_lock_
  std::size_t sender_stack_ = 0;    // guarded by threads_lock_
  std::size_t receiver_stack_ = 0;  // guarded by threads_lock_
  std::atomic<thread_util::queue<IPC_Message>*> sender_queue_{nullptr};  // set under threads_lock_
  bool finished_ = false;          // guarded by threads_lock_

  unsigned char header_[IPC_HEADER_SIZE];  // guarded by recv_lock_
  // What a read brought in beyond the message it was for: [recv_at_, recv_end_) of
  // recv_buffer_, taken by the next reads; emptied when a link is attached. One read takes
  // as many messages as have arrived, up to RECV_BUFFER bytes. Guarded by recv_lock_.
  static constexpr std::size_t RECV_BUFFER = 64 * 1024;
  std::unique_ptr<char[]> recv_buffer_;
  std::size_t recv_at_ = 0;
  std::size_t recv_end_ = 0;

  // Messages the sender took from its queue, or a direct write cut short, not yet written
  // whole, in the order they go out; the first may be written in part (unsent_offset_ bytes
  // on link unsent_link_; a new link takes it whole). Guarded by send_lock_.
  static constexpr std::size_t BATCH_MESSAGES = 64;
  static constexpr std::size_t BATCH_BYTES = 256 * 1024;
  std::vector<IPC_Message> unsent_;
  std::size_t unsent_offset_ = 0;
  unsigned unsent_link_ = 0;
  unsigned char batch_headers_[BATCH_MESSAGES][IPC_HEADER_SIZE];  // guarded by send_lock_
  std::atomic<bool> has_unsent_{false};  // unsent_ not empty; read by send() without the lock
  // "Header is wrong" lines of this connection: at most HEADER_TRACES_PER_SECOND a second,
  // so that a peer cannot flood the output; the others are counted and the count shown with
  // the next line written.
  static constexpr int HEADER_TRACES_PER_SECOND = 3;
  double header_trace_window_ = 0.0;  // guarded by recv_lock_ (monotonic seconds)
  int header_traces_in_window_ = 0;   // guarded by recv_lock_
  unsigned header_traces_held_ = 0;   // guarded by recv_lock_
  void trace_wrong_header();          // under recv_lock_

  // An accepted peer that sends faster than it reads its replies is held back by its own
  // socket: its next message is not received while its sender queue is this close to full.
  // The room left is for the replies to what is already on its way through the processor,
  // so that no reply to a peer that reads finds the queue full and is lost.
  static constexpr int HELD_BACK_ROOM = 64;
  static_assert(RECV_BATCH <= HELD_BACK_ROOM / 2, "a receiver's batch must leave room for the replies");
  void hold_while_replies_wait();  // receiver thread

  std::atomic<bool> accepted_{false};
  std::atomic<bool> handshake_deferred_{false};
  std::atomic<bool> opened_{false};
  // Monotonic seconds of the first send that found the sender queue full since the sender
  // last wrote; 0 while the peer reads.
  std::atomic<double> unread_since_{0.0};

  // The stop notification, kept to learn when the processor is done with it (none for an
  // accepted link that never opened).
  std::atomic<bool> stop_dispatched_{false};
  IPC_Message stop_notice_;        // written under state_lock_ before stop_notified_
  std::atomic<bool> stop_notified_{false};
  std::atomic<double> stop_notified_at_{0.0};  // monotonic seconds
};

}  // namespace teq
