#include "teq/sock_connection.h"

#include "teq/debug.h"
#include "teq/src/gathered_parts.h"

#include <ace/ACE.h>
#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_poll.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_uio.h>
#include <ace/SOCK_Connector.h>
#include <ace/Time_Value_T.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace teq {

using Recursive_Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

using Mono = ACE_Monotonic_Time_Policy;
using Mono_Time = ACE_Time_Value_T<ACE_Monotonic_Time_Policy>;

// One deadline for a whole transfer; negative seconds = none.
class Deadline {
 public:
  explicit Deadline(double seconds) : limited_(seconds >= 0) {
    if (limited_) {
      ACE_Time_Value relative;
      relative.set(seconds);
      at_ = Mono()() + relative;
    }
  }
  // Milliseconds left for poll(): -1 without limit, 0 when passed.
  int poll_ms() const {
    if (!limited_) return -1;
    ACE_Time_Value left = at_ - Mono()();
    if (left <= ACE_Time_Value::zero) return 0;
    long ms = static_cast<long>(left.msec());
    if (ms == 0) ms = 1;
    return static_cast<int>(std::min<long>(ms, 1000L * 3600));
  }
  // Microseconds left: -1 without limit, 0 when passed.
  long long left_us() const {
    if (!limited_) return -1;
    ACE_Time_Value left = at_ - Mono()();
    if (left <= ACE_Time_Value::zero) return 0;
    long long us = static_cast<long long>(left.sec()) * 1000000 + left.usec();
    return us > 0 ? us : 1;
  }

 private:
  bool limited_;
  Mono_Time at_;
};

// Waits until handle is ready for events; 1 ready (or in error: the next call reports it),
// 0 deadline passed, -1 poll failed.
int wait_ready(ACE_HANDLE handle, short events, const Deadline& deadline) {
  for (;;) {
    int ms = deadline.poll_ms();
    if (ms == 0) return 0;
    pollfd fd{handle, events, 0};
    int n = ::poll(&fd, 1, ms);
    if (n > 0) return 1;
    if (n == 0) {
      if (deadline.poll_ms() == 0) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

void set_nodelay(ACE_SOCK_Stream& stream) {
  int one = 1;
  stream.set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_keepalive(ACE_SOCK_Stream& stream) {
  int on = 1;
  int idle = SOCK_Connection::KEEPALIVE_IDLE;
  int interval = SOCK_Connection::KEEPALIVE_INTERVAL;
  int count = SOCK_Connection::KEEPALIVE_COUNT;
  if (stream.set_option(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == -1 ||
      stream.set_option(IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == -1 ||
      stream.set_option(IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == -1 ||
      stream.set_option(IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == -1) {
    Debug teq_debug_(__FILE__, __LINE__, "TEQ", "SOCK_Connection::set_stream(ACE_SOCK_Stream& stream)",
                     TRACE_ERROR);
    TEQ_DEBUG(TRACE_ERROR, "INFO: Error setting keep-alive %p", "");
  }
}

}  // namespace

// ---- SOCK_Connection ----

SOCK_Connection::SOCK_Connection(const Processor& p) : IPC_Connection(p) {
  TEQ_TRACE("SOCK_Connection::SOCK_Connection(Processor& p)");
}

SOCK_Connection::SOCK_Connection(ACE_SOCK_Stream& stream, const Processor& p) : IPC_Connection(p) {
  TEQ_TRACE("SOCK_Connection::SOCK_Connection(ACE_SOCK_Stream& stream, Processor& p)");
  set_stream(stream);
}

SOCK_Connection::~SOCK_Connection() {
  TEQ_TRACE("SOCK_Connection::~SOCK_Connection()");
  finish();
}

bool SOCK_Connection::set_stream(ACE_SOCK_Stream& stream) {
  TEQ_TRACE("SOCK_Connection::set_stream(ACE_SOCK_Stream& stream)");
  take_stream(stream);
  record_addresses(true);
  return start();
}

void SOCK_Connection::attach_accepted(ACE_SOCK_Stream& stream) {
  TEQ_TRACE("SOCK_Connection::attach_accepted(ACE_SOCK_Stream& stream)");
  take_stream(stream);
  record_addresses(false);
  defer_handshake();
}

bool SOCK_Connection::open_accepted() {
  if (!start()) return false;
  record_addresses(true);
  return true;
}

void SOCK_Connection::take_stream(ACE_SOCK_Stream& stream) {
  {
    Recursive_Guard state_guard(state_lock_);
    Recursive_Guard recv_guard(recv_lock_);
    Recursive_Guard send_guard(send_lock_);
    stream_.close();
    stream_.set_handle(stream.get_handle());
    stream.set_handle(ACE_INVALID_HANDLE);
    recv_wait_us_ = 0;
    recv_buffer_bytes_ = 0;
    send_buffer_bytes_ = 0;
    link_attached();
  }
  // Reads wait in the kernel under the socket's receive time-out, so the socket blocks;
  // writes ask for no waiting themselves.
  ACE::clr_flags(stream_.get_handle(), ACE_NONBLOCK);
  set_nodelay(stream_);
  set_keepalive(stream_);
}

void SOCK_Connection::record_addresses(bool lookup) {
  TEQ_TRACE("SOCK_Connection::record_addresses(bool lookup)");
  ACE_INET_Addr remote;
  std::string remote_host;
  int remote_port = 0;
  if (stream_.get_remote_addr(remote) == -1) {
    TEQ_DEBUG(TRACE_ERROR, "Error getting remote address");
  } else {
    // getnameinfo, which is safe in many threads at once: receiver threads of a server
    // look their peers up side by side.
    char name[NI_MAXHOST];
    int flags = lookup ? NI_NAMEREQD : NI_NUMERICHOST;
    const sockaddr* address = static_cast<const sockaddr*>(remote.get_addr());
    if (::getnameinfo(address, static_cast<socklen_t>(remote.get_size()), name, sizeof name, nullptr, 0,
                      flags) == 0)
      remote_host = name;
    else
      remote_host = "<unknown>";
    remote_port = remote.get_port_number();
  }
  ACE_INET_Addr local;
  int local_port = 0;
  if (stream_.get_local_addr(local) == -1) {
    TEQ_DEBUG(TRACE_ERROR, "Error getting remote address");
  } else {
    local_port = local.get_port_number();
  }
  set_ports(local_port, remote_port, remote_host);
}

void SOCK_Connection::close() {
  TEQ_TRACE("SOCK_Connection::close()");
  Recursive_Guard recv_guard(recv_lock_);
  Recursive_Guard send_guard(send_lock_);
  if (stream_.get_handle() == ACE_INVALID_HANDLE) return;
  stream_.close();
  TEQ_DEBUG(TRACE_LIFECYCLE, "Connection was closed");
}

void SOCK_Connection::interrupt() {
  // Wakes a reader or writer of this stream in another thread; the descriptor itself stays
  // ours until close(), so it cannot be reused under that thread's feet.
  ACE_HANDLE handle = stream_.get_handle();
  if (handle != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle, SHUT_RDWR);
}

void SOCK_Connection::expect_body(std::size_t length) { widen_buffer(SO_RCVBUF, recv_buffer_bytes_, length); }

void SOCK_Connection::widen_buffer(int option, int& known, std::size_t length) {
  if (known == 0) {
    int size_of = sizeof known;
    if (stream_.get_option(SOL_SOCKET, option, &known, &size_of) == -1) return;
  }
  if (length <= static_cast<std::size_t>(known) || known >= LARGEST_SOCKET_BUFFER) return;
  int size = static_cast<int>(std::min<std::size_t>(length, LARGEST_SOCKET_BUFFER));
  stream_.set_option(SOL_SOCKET, option, &size, sizeof size);
  int size_of = sizeof known;
  if (stream_.get_option(SOL_SOCKET, option, &known, &size_of) == -1 || known < size)
    known = LARGEST_SOCKET_BUFFER;  // as much as the system allows: asked once
}

int SOCK_Connection::set_option(int level, int option, void* value, int length) {
  return stream_.set_option(level, option, value, length);
}

int SOCK_Connection::get_option(int level, int option, void* value, int* length) {
  return stream_.get_option(level, option, value, length);
}

int SOCK_Connection::send_buf(const void* buf, std::size_t len, double timeout) {
  TEQ_TRACE("SOCK_Connection::send_buf(void* buf, size_t len, double timeout)");
  iovec part{const_cast<void*>(buf), len};
  std::size_t written = 0;
  int r = write_parts(&part, 1, timeout, &written);
  // A block that went out in part has cost the peer's stream its framing.
  if (r != RESULT_OK && written != 0) r = RESULT_BROKEN;
  return r;
}

int SOCK_Connection::send_parts(const iovec* parts, int count, double timeout, std::size_t* written) {
  TEQ_TRACE("SOCK_Connection::send_buf(void* buf, size_t len, double timeout)");
  return write_parts(parts, count, timeout, written);
}

long SOCK_Connection::send_ready(const iovec* parts, int count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = static_cast<std::size_t>(count);
  for (;;) {
    ssize_t n = ::sendmsg(stream_.get_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int SOCK_Connection::write_parts(const iovec* parts, int count, double timeout, std::size_t* written) {
  // The parts are advanced in a copy as they go out; at most IOV_MAX go in one call.
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  iovec local[2 * BATCH_PARTS];
  std::vector<iovec> many;
  iovec* next = local;
  if (count <= static_cast<int>(2 * BATCH_PARTS)) {
    std::copy(parts, parts + count, local);
  } else {
    many.assign(parts, parts + count);
    next = many.data();
  }
  iovec* end = next + count;
  Deadline deadline(timeout);
  ACE_HANDLE handle = stream_.get_handle();
  widen_buffer(SO_SNDBUF, send_buffer_bytes_, total);
  std::size_t done = 0;
  int error = 0;

  errno = 0;
  while (done < total) {
    while (next != end && next->iov_len == 0) ++next;
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(std::min<long>(end - next, IOV_MAX));
    // MSG_NOSIGNAL: a closed peer gives EPIPE here instead of a process-wide SIGPIPE.
    ssize_t n = ::sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      next = skip_written(next, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = wait_ready(handle, POLLOUT, deadline);
      if (ready == 1) continue;
      error = ready == 0 ? ETIME : errno;
      break;
    }
    error = errno;
    break;
  }
  *written = done;
  if (done == total) return RESULT_OK;

  int r;
  if (error == EPIPE || error == ECONNRESET || error == ETIMEDOUT) {
    // ETIMEDOUT: keep-alive found the peer host gone.
    r = RESULT_BROKEN;
  } else if (error == ETIME) {
    r = RESULT_TIMEOUT;
  } else {
    r = RESULT_ERROR;
  }
  if (r != RESULT_TIMEOUT && !(r == RESULT_BROKEN && done == 0) && debug_enabled(TRACE_ERROR)) {
    // Reported under send_buf's name; no second entry line.
    Debug teq_debug_(__FILE__, __LINE__, "TEQ", "SOCK_Connection::send_buf(void* buf, size_t len, double timeout)",
                     TRACE_ERROR);
    errno = error;
    TEQ_DEBUG(TRACE_ERROR, "failed - result %d / return %d / error %d / timeout %f (%p)",
              static_cast<int>(done), r, error, timeout, "error");
  }
  return r;
}

int SOCK_Connection::recv_buf(void* buf, std::size_t len, double timeout) {
  TEQ_TRACE("SOCK_Connection::recv_buf(void* buf, size_t len, double timeout)");
  std::size_t got = 0;
  return read_some(buf, len, len, timeout, &got);
}

int SOCK_Connection::recv_some(void* buf, std::size_t min, std::size_t max, double timeout,
                               std::size_t* got) {
  TEQ_TRACE("SOCK_Connection::recv_buf(void* buf, size_t len, double timeout)");
  return read_some(buf, min, max, timeout, got);
}

bool SOCK_Connection::arm_read_wait(long long left) {
  // A read waits in the kernel (one system call per read, not a poll first), bounded by the
  // socket's receive time-out. It is set again only when the wait left must be shorter than
  // what is set (by more than a twentieth) or longer: a receiver that reads with the same
  // time-out again and again never sets it twice.
  if (left == 0) return false;
  const long long set = recv_wait_us_;
  const bool forever = left < 0;
  if (forever ? set != 0 : (set == 0 || left > set || left < set - set / 20)) {
    timeval wait{};
    if (!forever) {
      wait.tv_sec = static_cast<time_t>(left / 1000000);
      wait.tv_usec = static_cast<suseconds_t>(left % 1000000);
    }
    if (stream_.set_option(SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == -1) return false;
    recv_wait_us_ = forever ? 0 : left;
  }
  return true;
}

int SOCK_Connection::read_some(void* buf, std::size_t min, std::size_t max, double timeout,
                               std::size_t* got) {
  Deadline deadline(timeout);
  ACE_HANDLE handle = stream_.get_handle();
  char* at = static_cast<char*>(buf);
  std::size_t done = 0;
  int error = 0;
  bool closed = false;

  errno = 0;
  while (done < min) {
    // Without time left, one look at what has arrived; otherwise a read that waits.
    const bool wait = arm_read_wait(deadline.left_us());
    ssize_t n = ::recv(handle, at + done, max - done, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      closed = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait && deadline.left_us() != 0) continue;
      error = ETIME;
      break;
    }
    error = errno;
    break;
  }
  *got = done;
  if (done >= min) return RESULT_OK;
  if (timeout >= 0 && error == ETIME && done == 0 && !closed) return RESULT_TIMEOUT;
  if (done == 0) return RESULT_BROKEN;
  if (debug_enabled(TRACE_ERROR)) {
    // Reported under recv_buf's name; no second entry line.
    Debug teq_debug_(__FILE__, __LINE__, "TEQ", "SOCK_Connection::recv_buf(void* buf, size_t len, double timeout)",
                     TRACE_ERROR);
    errno = error;
    TEQ_DEBUG(TRACE_ERROR, "failed - result %d / return %d / error %d / timeout %f (%p)",
              static_cast<int>(done), RESULT_ERROR, error, timeout, "error");
  }
  return RESULT_ERROR;
}

// ---- SOCK_Client_Connection ----

SOCK_Client_Connection::SOCK_Client_Connection(int port, const std::string& host,
                                               const Processor& p, bool recon, double interval)
    : SOCK_Connection(p), port_(port), host_(host), recon_(recon), interval_(interval) {
  TEQ_TRACE("SOCK_Client_Connection::SOCK_Client_Connection(int port, string host, Processor& p, bool recon, double interval)");
}

SOCK_Client_Connection::~SOCK_Client_Connection() {
  TEQ_TRACE("SOCK_Client_Connection::~SOCK_Client_Connection()");
  finish();
}

int SOCK_Client_Connection::reconnect(double timeout) {
  TEQ_TRACE("SOCK_Client_Connection::reconnect(double timeout)");
  if (!recon_) return RESULT_BROKEN;
  return connect(timeout, interval_);
}

int SOCK_Client_Connection::attempt(ACE_SOCK_Stream& stream, double limit) {
  TEQ_TRACE("SOCK_Client_Connection::connect(ACE_SOCK_Stream& stream)");
  if (stream.get_handle() == ACE_INVALID_HANDLE) {
    if (stream.open(SOCK_STREAM, AF_INET, 0, 0) == -1) {
      TEQ_DEBUG(TRACE_DETAIL, "Socket open failed %p", "");
      return -1;
    }
    int size = send_buffer_.load();
    if (size > 0 && stream.set_option(SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == -1)
      TEQ_DEBUG(TRACE_ERROR, "INFO: Error seting SEND buffer = %d - %p ", size, "");
    size = recv_buffer_.load();
    if (size > 0 && stream.set_option(SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == -1)
      TEQ_DEBUG(TRACE_ERROR, "INFO: Error seting RECV buffer = %d - %p ", size, "");
  }
  ACE_INET_Addr address;
  // The socket is AF_INET: resolve the host to an IPv4 address ("localhost"
  // may resolve to ::1 first).
  if (address.set(static_cast<u_short>(port_), host_.c_str(), 1, AF_INET) == -1) {
    stream.close();
    return -1;
  }
  // Bounded, so that an unanswered connect cannot hold the connection's state lock.
  ACE_Time_Value wait;
  wait.set(limit);
  ACE_SOCK_Connector connector;
  if (connector.connect(stream, address, &wait) == -1) {
    int error = errno;
    stream.close();
    errno = error;
    return -1;
  }
  return 0;
}

int SOCK_Client_Connection::connect(double timeout, double interval) {
  TEQ_TRACE("SOCK_Client_Connection::connect(double timeout, double interval)");
  // One connect loop at a time: a second caller waits for the first, within its time-out.
  State_Lock state_guard(state_lock_, timeout);
  if (!state_guard.locked()) return RESULT_TIMEOUT;
  if (is_open()) return RESULT_OK;
  if (timeout > 0 && timeout < interval) interval = timeout;
  Mono_Time start = Mono()();
  auto elapsed = [&] {
    ACE_Time_Value t = Mono()() - start;
    return static_cast<double>(t.sec()) + static_cast<double>(t.usec()) / 1e6;
  };

  for (;;) {
    if (stop_requested() || stopped()) return RESULT_TIMEOUT;
    double limit = CONNECT_ATTEMPT_LIMIT;
    if (timeout >= 0)
      limit = std::clamp(timeout - elapsed(), CONNECT_ATTEMPT_MINIMUM, CONNECT_ATTEMPT_LIMIT);
    ACE_SOCK_Stream stream;
    ++attempts_;
    bool connected = attempt(stream, limit) == 0;
    int attempt_error = errno;
    if (connected) {
      if (set_stream(stream)) {
        TEQ_DEBUG(TRACE_LIFECYCLE, "The client is connected");
        return RESULT_OK;
      }
      TEQ_DEBUG(TRACE_LIFECYCLE, "The connection was not started ");
      close();
    }
    if (timeout >= 0 && elapsed() >= timeout) {
      errno = attempt_error;
      TEQ_DEBUG(TRACE_DETAIL, "Connect failed  (%p)", "Client ");
      return RESULT_TIMEOUT;
    }
    // After a refused handshake the next attempt follows at once.
    if (!connected) pause(interval);
  }
}

}  // namespace teq
