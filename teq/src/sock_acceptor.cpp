/*
 * Listens for TCP peers and hands each accepted one to a new SOCK_Connection. SOCK_Acceptor is
 * itself a Processor: it owns a SOCK_Acceptor_Imp and forwards configuration, start, stop and
 * socket options to it. The Imp builds the listening socket with the configured options, binds and
 * listens, and then records the port actually bound. accept() applies admit()'s decision before
 * spending anything on a peer. interrupt() shuts the socket down to wake a blocked accept, and
 * close() releases it.
 */
#include "teq/sock_acceptor.h"

#include "teq/debug.h"
#include "teq/sock_connection.h"

#include <arpa/inet.h>
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Stream.h>

#include <cerrno>
#include <sys/socket.h>

namespace teq {

// ---- SOCK_Acceptor_Imp ----

SOCK_Acceptor_Imp::SOCK_Acceptor_Imp(const Processor& p, int port) : IPC_Acceptor(p), port_(port) {
  TEQ_TRACE("SOCK_Acceptor_Imp::SOCK_Acceptor_Imp(Processor& p, int port)");
}

SOCK_Acceptor_Imp::~SOCK_Acceptor_Imp() {
  TEQ_TRACE("SOCK_Acceptor_Imp::~SOCK_Acceptor_Imp()");
  shutdown();
  close();
}

// On failure, start_error receives errno, or EINVAL when errno is 0, so a failed open never
// reports error 0.
bool SOCK_Acceptor_Imp::open() {
  TEQ_TRACE("SOCK_Acceptor_Imp::open()");
  ACE_INET_Addr local(static_cast<u_short>(port_));
  open(local);
  if (acceptor_.get_handle() == ACE_INVALID_HANDLE) {
    set_start_error(errno != 0 ? errno : EINVAL);
    TEQ_DEBUG(TRACE_ERROR, " %p", "Socket open failed");
    return false;
  }
  // Asking the socket for its local address gives the real port: with port 0 this is the one the
  // system chose.
  ACE_INET_Addr bound;
  if (acceptor_.get_local_addr(bound) == -1) {
    set_start_error(errno != 0 ? errno : EINVAL);
    // Closing here means a failed open never leaves a socket listening.
    acceptor_.close();
    TEQ_DEBUG(TRACE_ERROR, "%p", "get_local_addr failed");
    return false;
  }
  bound_port_ = bound.get_port_number();
  TEQ_DEBUG(TRACE_LIFECYCLE, "Starting at port %d\n", bound_port_.load());
  return true;
}

int SOCK_Acceptor_Imp::open(const ACE_INET_Addr& local_sap) {
  TEQ_TRACE("SOCK_Acceptor_Imp::open(ACE_Addr& local_sap)");
  // The socket is built by hand so that its options are set before bind and listen, and accepted
  // sockets take them from the listening one.
  ACE_HANDLE handle = ACE_OS::socket(protocol_family_, SOCK_STREAM, protocol_);
  if (handle == ACE_INVALID_HANDLE) {
    TEQ_DEBUG(TRACE_ERROR, "Error opening the socket %p", "socket");
    return -1;
  }
  acceptor_.set_handle(handle);
  int one = reuse_addr_;
  acceptor_.set_option(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int size = send_buffer_.load();
  // A size of 0 or less keeps the system default. A refused size is only logged.
  if (size > 0 && acceptor_.set_option(SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == -1)
    TEQ_DEBUG(TRACE_ERROR, "INFO: Error seting SEND buffer = %d - %p ", size, "");
  size = recv_buffer_.load();
  if (size > 0 && acceptor_.set_option(SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == -1)
    TEQ_DEBUG(TRACE_ERROR, "INFO:Error seting RECV buffer = %d - %p ", size, "");

  // Port 0: the system picks a free port of the interface.
  bool failed = false;
  if (ACE_OS::bind(handle, reinterpret_cast<sockaddr*>(local_sap.get_addr()),
                   local_sap.get_size()) == -1) {
    if (local_sap.get_port_number() != 0)
      TEQ_DEBUG(TRACE_DETAIL, "Error bind %p", "");
    else
      TEQ_DEBUG(TRACE_DETAIL, "Error bind_port %p", "");
    failed = true;
  }
  if (!failed && ACE_OS::listen(handle, backlog_) == -1) failed = true;
  if (failed) {
    // errno is saved because close() may overwrite it.
    int error = errno;
    acceptor_.close();
    errno = error;  // for the caller's "%p"
    return -1;
  }
  return 0;
}

IPC_Connection* SOCK_Acceptor_Imp::accept(double timeout) {
  TEQ_TRACE("SOCK_Acceptor_Imp::accept(double timeout)");
  ACE_SOCK_Stream stream;
  ACE_INET_Addr remote;
  ACE_Time_Value wait;
  // A negative timeout waits without limit.
  if (timeout >= 0) wait.set(timeout);
  // errno is cleared so that a failure leaving it at 0 counts as a quiet one.
  errno = 0;
  if (acceptor_.accept(stream, &remote, timeout >= 0 ? &wait : nullptr) == -1) {
    int error = errno;
    // Timeouts, EAGAIN and EBADF are not logged; EBADF is what a socket closed during a stop
    // gives. Any other error is logged, and the thread pauses for 10 ms.
    if (error != ETIME && error != ETIMEDOUT && error != 0 && error != EBADF && error != EAGAIN) {
      TEQ_DEBUG(TRACE_LIFECYCLE, "error %d : %p", error, "failed");
      // A persistent failure (no descriptors left, for one) must not turn the thread into a
      // busy loop; a stop still ends the pause at once through the closed socket.
      if (!Thread::is_stopped()) Thread::sleep(0.01);
    }
    return nullptr;
  }
  // Who may connect, and how many at once, is settled before anything else is spent on the
  // peer.
  char address_text[INET6_ADDRSTRLEN] = "";
  remote.get_host_addr(address_text, sizeof address_text);
  // A non-null result from admit refuses the peer, and its socket is closed at once.
  if (admit(reinterpret_cast<const sockaddr*>(remote.get_addr()), remote.get_size(), address_text,
            remote.get_port_number()) != nullptr) {
    stream.close();
    return nullptr;
  }
  // Neither the handshake nor the host name lookup here: both wait for others (the peer, a
  // name server), and the next peer must not wait for them. The receiver thread makes them.
  SOCK_Connection* con = new SOCK_Connection(processor_);
  con->set_peer_address(address_text);
  con->attach_accepted(stream);
  Connection_Info info = con->info();
  TEQ_DEBUG(TRACE_LIFECYCLE, "client %s connected from %d\n",
            info.remote_host.empty() ? "<unknown>" : info.remote_host.c_str(), info.remote_port);
  return con;
}

void SOCK_Acceptor_Imp::interrupt() {
  ACE_HANDLE handle = acceptor_.get_handle();
  // The descriptor stays open until close(), so it cannot be reused while another thread is still
  // inside accept.
  if (handle != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle, SHUT_RDWR);
}

void SOCK_Acceptor_Imp::close() {
  TEQ_TRACE("SOCK_Acceptor_Imp::close()");
  acceptor_.close();
}

int SOCK_Acceptor_Imp::set_option(int level, int option, void* value, int length) {
  return acceptor_.set_option(level, option, value, length);
}

int SOCK_Acceptor_Imp::get_option(int level, int option, void* value, int* length) {
  return acceptor_.get_option(level, option, value, length);
}

// ---- SOCK_Acceptor ----

SOCK_Acceptor::SOCK_Acceptor(int port) : acceptor_(nullptr) {
  TEQ_TRACE("SOCK_Acceptor::SOCK_Acceptor(int port)");
  // The Imp gets this acceptor as its Processor, so accepted connections dispatch to this
  // acceptor's callbacks.
  acceptor_ = new SOCK_Acceptor_Imp(*this, port);
}

// This acceptor shares p's implementation, so its connections call p's callbacks and use p's
// queue.
SOCK_Acceptor::SOCK_Acceptor(const Processor& p, int port) : Processor(p), acceptor_(nullptr) {
  TEQ_TRACE("SOCK_Acceptor::SOCK_Acceptor(Processor& p, int port)");
  acceptor_ = new SOCK_Acceptor_Imp(*this, port);
}

SOCK_Acceptor::~SOCK_Acceptor() {
  TEQ_TRACE("SOCK_Acceptor::~SOCK_Acceptor()");
  // Deleting the Imp runs its destructor, which shuts the socket down and closes it.
  delete acceptor_;
}

void SOCK_Acceptor::set_processor(int qsize, double timeout) { acceptor_->set_processor(qsize, timeout); }
void SOCK_Acceptor::set_recver(double timeout) { acceptor_->set_recver(timeout); }
void SOCK_Acceptor::set_sender(int qsize, double timeout) { acceptor_->set_sender(qsize, timeout); }
void SOCK_Acceptor::set_send_buffer(int size) { acceptor_->set_send_buffer(size); }
void SOCK_Acceptor::set_recv_buffer(int size) { acceptor_->set_recv_buffer(size); }
void SOCK_Acceptor::set_unread_limit(double seconds) { acceptor_->set_unread_limit(seconds); }
void SOCK_Acceptor::set_observer(Acceptor_Observer* observer) { acceptor_->set_observer(observer); }
void SOCK_Acceptor::set_connection_limits(int per_address, int total) {
  acceptor_->set_connection_limits(per_address, total);
}

bool SOCK_Acceptor::start(double timeout) {
  TEQ_TRACE("SOCK_Acceptor::start(double timeout)");
  return acceptor_->start(timeout);
}

void SOCK_Acceptor::stop() {
  TEQ_TRACE("SOCK_Acceptor::stop()");
  acceptor_->stop();
}

int SOCK_Acceptor::port() const { return acceptor_->port(); }
int SOCK_Acceptor::open_error() const { return acceptor_->start_error(); }
bool SOCK_Acceptor::listening() const {
  // True only while the Imp reports the OPENED state.
  return acceptor_->acceptor_state() == IPC_Acceptor::OPENED;
}
std::size_t SOCK_Acceptor::connection_count() const { return acceptor_->connection_count(); }

int SOCK_Acceptor::set_option(int level, int option, void* value, int length) {
  return acceptor_->set_option(level, option, value, length);
}

int SOCK_Acceptor::get_option(int level, int option, void* value, int* length) {
  return acceptor_->get_option(level, option, value, length);
}

}  // namespace teq
