// SOCK_Connection and SOCK_Client_Connection: TEQ connections over TCP.
#pragma once

#include "teq/ipc_connection.h"

#include <ace/SOCK_Stream.h>

#include <atomic>
#include <string>

namespace teq {

// One connected ACE_SOCK_Stream. Never reconnects (reconnect answers -2).
class SOCK_Connection : public IPC_Connection {
 public:
  // TCP keep-alive of every link: a peer host that vanished without closing (power cut,
  // cable) is found after KEEPALIVE_IDLE + KEEPALIVE_COUNT * KEEPALIVE_INTERVAL seconds of
  // silence, about a minute, and the link is then handled as broken.
  static constexpr int KEEPALIVE_IDLE = 30;
  static constexpr int KEEPALIVE_INTERVAL = 10;
  static constexpr int KEEPALIVE_COUNT = 3;

  // A connection without a socket (state INIT).
  explicit SOCK_Connection(const Processor& p);
  // Takes over the connected stream and runs the handshake at once (see set_stream).
  SOCK_Connection(ACE_SOCK_Stream& stream, const Processor& p);
  // Stops (closing the stream, dispatching the stop notification) and joins the threads.
  ~SOCK_Connection() override;

  // Closes the current stream, takes over the new one (TCP_NODELAY set), records local and
  // remote address, and returns the handshake's result. Called with no lock or with the
  // state lock held; takes all three locks.
  bool set_stream(ACE_SOCK_Stream& stream);
  // Takes over a stream a server has just accepted without waiting for anyone: records the
  // numeric addresses and leaves the handshake (and the host name lookup after it) to the
  // receiver thread (defer_handshake). The connection stays INIT until then.
  void attach_accepted(ACE_SOCK_Stream& stream);

  // Exact-length I/O with one deadline for the whole transfer; a write is gathered from
  // header and body in one system call whenever the socket has room.
  int send_buf(const void* buf, std::size_t len, double timeout) override;
  int recv_buf(void* buf, std::size_t len, double timeout) override;

  // setsockopt / getsockopt on the stream; the system call's result.
  int set_option(int level, int option, void* value, int length);
  int get_option(int level, int option, void* value, int* length);

 protected:
  // The handshake, then the peer's host name (a lookup that may wait for a name server).
  bool open_accepted() override;
  int send_parts(const iovec* parts, int count, double timeout, std::size_t* written) override;
  long send_ready(const iovec* parts, int count) override;
  int recv_some(void* buf, std::size_t min, std::size_t max, double timeout, std::size_t* got) override;
  void expect_body(std::size_t length) override;
  void close() override;
  void interrupt() override;

  ACE_SOCK_Stream stream_;  // handle changed under all three locks

 private:
  // Takes the stream over (under all three locks); TCP_NODELAY and keep-alive.
  void take_stream(ACE_SOCK_Stream& stream);
  // Records local and remote port and the remote host: its name when lookup, else its address.
  void record_addresses(bool lookup);
  // Gathered write of count parts within timeout; *written the bytes that went out.
  int write_parts(const iovec* parts, int count, double timeout, std::size_t* written);
  // Reads at least min, at most max bytes within timeout (see recv_some).
  int read_some(void* buf, std::size_t min, std::size_t max, double timeout, std::size_t* got);
  // Sets the socket's receive time-out for a read that has left microseconds (-1: without
  // limit); false when no time is left (look, do not wait).
  bool arm_read_wait(long long left);
  // Widens the buffer option (SO_SNDBUF, SO_RCVBUF) to hold length bytes, up to
  // LARGEST_SOCKET_BUFFER; known is its size as last read or set (0: not yet).
  void widen_buffer(int option, int& known, std::size_t length);
  // A message larger than the socket's buffers first widens them to hold it (up to this): a
  // buffer of a fixed size, as a server sets for its run-control traffic, would otherwise
  // make a large message go in turns with the peer (half the speed at a megabyte).
  static constexpr int LARGEST_SOCKET_BUFFER = 4 * 1024 * 1024;
  int send_buffer_bytes_ = 0;  // the send buffer as last read or set (0: not yet); send lock
  int recv_buffer_bytes_ = 0;  // the receive buffer as last read or set (0: not yet); receive lock
  // Parts a write gathers without a heap copy of its list.
  static constexpr std::size_t BATCH_PARTS = 64;
  // The socket's receive time-out as last set, microseconds (0: none). Receive lock.
  long long recv_wait_us_ = 0;
};

// The client side: knows its server, connects with a time-out and a retry interval and,
// when built to reconnect, re-establishes a broken link.
class SOCK_Client_Connection : public SOCK_Connection {
 public:
  // Longest single connect attempt when the caller waits without limit, seconds.
  static constexpr double CONNECT_ATTEMPT_LIMIT = 5.0;
  // Shortest single connect attempt, so that a zero time-out still completes a local connect.
  static constexpr double CONNECT_ATTEMPT_MINIMUM = 0.5;

  SOCK_Client_Connection(int port, const std::string& host, const Processor& p, bool recon,
                         double interval);
  ~SOCK_Client_Connection() override;

  // Connects and runs the handshake: 1 done (or already open); 0 gave up (time-out passed,
  // or stop began). Attempts every interval (at most timeout); negative timeout retries
  // without end, 0 makes exactly one attempt. Holds the state lock (waiting for it no longer
  // than timeout), so that one thread connects at a time.
  int connect(double timeout, double interval);
  // -2 without reconnection; else connect(timeout, stored interval).
  int reconnect(double timeout) override;

  // Buffer sizes for the next socket opened (0 = system default). Before the link is used.
  void set_send_buffer(int size) { send_buffer_ = size; }
  void set_recv_buffer(int size) { recv_buffer_ = size; }

  // Connect attempts made so far (statistics).
  int attempts() const { return attempts_.load(); }

 private:
  // One attempt: 0 connected, -1 failed.
  int attempt(ACE_SOCK_Stream& stream, double limit);

  const int port_;
  const std::string host_;
  const bool recon_;
  const double interval_;
  std::atomic<int> send_buffer_{0};
  std::atomic<int> recv_buffer_{0};
  std::atomic<int> attempts_{0};
};

}  // namespace teq
