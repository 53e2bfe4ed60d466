/*
 * Runs an accept thread that screens peers, gives each accepted IPC_Connection its sender and
 * receiver threads, and owns every connection in a map keyed by handle id. Each pass of run
 * accepts with a bounded wait, then deletes ended connections and stops those whose peer has not
 * read for longer than the unread limit. admit applies the observer's host check and the total and
 * per-address limits before any handshake. stop ends the accept thread and then stops every
 * connection, and shutdown also deletes them. Settings are atomics read when start, serve or run
 * need them, so a change applies to later connections.
 */
#include "teq/ipc_acceptor.h"

#include "teq/debug.h"

#include <ace/Guard_T.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace teq {

namespace {
unsigned ptr_bits(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

IPC_Acceptor::IPC_Acceptor(const Processor& p) : processor_(p) {
  TEQ_TRACE("IPC_Acceptor::IPC_Acceptor(Processor& p)");
}

IPC_Acceptor::~IPC_Acceptor() {
  TEQ_TRACE("IPC_Acceptor::~IPC_Acceptor()");
  // Stops the acceptor and then deletes every connection it still owns.
  shutdown();
}

void IPC_Acceptor::shutdown() {
  TEQ_TRACE("IPC_Acceptor::shutdown()");
  stop();
  std::map<std::uint32_t, IPC_Connection*> owned;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
    // Swapping under the lock empties the map, and the deletes then run without map_lock_ held.
    owned.swap(connections_);
  }
  for (auto& [id, con] : owned) {
    if (con == nullptr) continue;
    TEQ_DEBUG(TRACE_DETAIL, "Delete the connection %x", ptr_bits(con));
    delete con;
  }
}

void IPC_Acceptor::set_processor(int qsize, double timeout) {
  processor_qsize_ = qsize;
  processor_timeout_ = timeout;
}

void IPC_Acceptor::set_recver(double timeout) { recver_timeout_ = timeout; }

void IPC_Acceptor::set_sender(int qsize, double timeout) {
  sender_qsize_ = qsize;
  sender_timeout_ = timeout;
}

void IPC_Acceptor::set_unread_limit(double seconds) { unread_limit_ = seconds; }

void IPC_Acceptor::set_observer(Acceptor_Observer* observer) { observer_ = observer; }

void IPC_Acceptor::set_connection_limits(int per_address, int total) {
  per_address_limit_ = per_address;
  total_limit_ = total;
}

const char* IPC_Acceptor::admit(const sockaddr* address, int length, const std::string& address_text,
                                int port) {
  TEQ_TRACE("IPC_Acceptor::admit(...)");
  Acceptor_Observer* observer = observer_.load();
  const char* reason = nullptr;
  if (observer != nullptr && !observer->admit(address, length)) {
    reason = "its host is not allowed to connect";
  } else {
    // Connections that have ended are not counted.
    reap();
    // Only connections not yet stopped count, and peers match by address text. Example: a
    // per-address limit of 2 with two live connections from one host refuses the third.
    int total = 0;
    int same = 0;
    {
      ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
      for (auto& [id, con] : connections_) {
        if (con->stopped()) continue;
        ++total;
        if (con->peer_address() == address_text) ++same;
      }
    }
    const int total_limit = total_limit_.load();
    const int per_address_limit = per_address_limit_.load();
    // A limit of zero or below turns its check off. The total is tested first, so only one reason
    // is reported.
    if (total_limit > 0 && total >= total_limit) {
      reason = "the server has as many connections as it takes";
    } else if (per_address_limit > 0 && same >= per_address_limit) {
      reason = "its host has as many connections as one host may have";
    }
  }
  if (reason != nullptr) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Peer %s:%d refused before its handshake - %s", address_text.c_str(), port,
              reason);
    if (observer != nullptr) observer->peer_refused(address_text, port, reason);
  }
  // nullptr admits the peer; otherwise the text says why it was refused.
  return reason;
}

std::size_t IPC_Acceptor::connection_count() const {
  ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
  return connections_.size();
}

bool IPC_Acceptor::start(double timeout) {
  TEQ_TRACE("IPC_Acceptor::start(double timeout)");
  // Only a never-opened acceptor starts: stop leaves it CLOSED, which cannot be started again.
  if (state_.load() != NOT_OPENED) return false;
  accept_timeout_ = timeout;
  start_error_ = 0;
  if (!open()) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "The Acceptor is not OPEN ");
    return false;
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor is open");
  int qsize = processor_qsize_.load();
  double ptimeout = processor_timeout_.load();
  // The processor thread runs only with a queue size of zero or more and a positive timeout.
  // processor_running_ then selects the smaller stacks in serve.
  if (qsize >= 0 && ptimeout > 0) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Start the Processor thread - Queue size %d  - timeout %f", qsize, ptimeout);
    if (!processor_.start(qsize, ptimeout)) {
      close();
      start_error_ = EAGAIN;
      return false;
    }
    processor_running_ = true;
  }
  // OPENED is set before the thread starts because run loops only while OPENED. On failure it goes
  // back to NOT_OPENED, so start may be tried again.
  state_ = OPENED;
  if (!Thread::start()) {
    TEQ_DEBUG(TRACE_ERROR, "The Acceptor thread could not be started");
    state_ = NOT_OPENED;
    close();
    start_error_ = EAGAIN;
    return false;
  }
  while (state() == state_is_starting) Thread::yield();
  return true;
}

void IPC_Acceptor::stop() {
  TEQ_TRACE("IPC_Acceptor::stop()");
  int expected = OPENED;
  // Only one caller can move OPENED to CLOSED. A repeated or concurrent stop, or a stop of an
  // acceptor never opened, returns at once without touching the connections.
  if (!state_.compare_exchange_strong(expected, CLOSED)) return;
  Thread::stop();
  // interrupt wakes the thread blocked in accept so that join can return.
  interrupt();
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor is closed");
  join();
  close();
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor thread  is stopped");
  // Stopped outside the map lock: a stop dispatches its notification, and a callback run
  // in this thread may well ask the acceptor for its connections.
  std::vector<IPC_Connection*> owned;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
    for (auto& [id, con] : connections_) owned.push_back(con);
  }
  for (IPC_Connection* con : owned) {
    TEQ_DEBUG(TRACE_DETAIL, "Stop the connection %x", ptr_bits(con));
    con->stop();
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor was stopped");
}

void IPC_Acceptor::reap() {
  std::vector<IPC_Connection*> done;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Reapable connections leave the map under the lock and are deleted after it is released.
      if (it->second->reapable()) {
        done.push_back(it->second);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  TEQ_TRACE("IPC_Acceptor::reap()");
  for (IPC_Connection* con : done) {
    TEQ_DEBUG(TRACE_DETAIL, "Delete the connection %x", ptr_bits(con));
    delete con;
  }
}

void IPC_Acceptor::refuse(IPC_Connection* c, const char* reason) {
  TEQ_TRACE("IPC_Acceptor::refuse(IPC_Connection* c, const char* reason)");
  TEQ_DEBUG(TRACE_ERROR, "Connection %x refused - %s", ptr_bits(c), reason);
  // The observer is told before the connection is removed and stopped, so its info can still be
  // read.
  if (Acceptor_Observer* observer = observer_.load()) observer->connection_refused(c->info(), reason);
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
    connections_.erase(c->handle().id());
  }
  c->stop();
  delete c;
}

bool IPC_Acceptor::serve(IPC_Connection* c) {
  TEQ_TRACE("IPC_Acceptor::serve(IPC_Connection* c)");
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
    // Registered before any thread starts, so stop and shutdown can find it even if a start below
    // fails.
    connections_[c->handle().id()] = c;
  }
  int sqsize = sender_qsize_.load();
  double stimeout = sender_timeout_.load();
  double rtimeout = recver_timeout_.load();
  c->defer_handshake();
  // With a processor thread of its own, the acceptor's callbacks never run on a connection's
  // threads: they run the library's code only and get stacks of the size that needs.
  if (processor_running_) c->set_thread_stacks(IPC_Connection::ACCEPTED_SENDER_STACK,
                                              IPC_Connection::ACCEPTED_RECEIVER_STACK);
  // With no receiver timeout the connection starts here, synchronously. If that fails it is
  // removed and deleted without telling the observer, unlike refuse.
  if (rtimeout <= 0) {
    // Nobody reads this connection: its handshake can only be made here.
    if (!c->start()) {
      TEQ_DEBUG(TRACE_ERROR, "Created client connection could NOT be open");
      {
        ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
        connections_.erase(c->handle().id());
      }
      c->stop();
      delete c;
      return false;
    }
  }
  // Same rule as the processor: a sender thread runs only with a queue size of zero or more and a
  // positive timeout.
  if (sqsize >= 0 && stimeout > 0) {
    if (!c->start_sender(sqsize, stimeout)) {
      refuse(c, "its sender thread could not be started");
      return false;
    }
    TEQ_DEBUG(TRACE_LIFECYCLE, "Connection sender started  - Queue size %d - timeout %f", sqsize, stimeout);
  }
  if (rtimeout > 0) {
    if (!c->start_recver(rtimeout)) {
      refuse(c, "its receiver thread could not be started");
      return false;
    }
    TEQ_DEBUG(TRACE_LIFECYCLE, "Connection recver started  - timeout = %f ", rtimeout);
  }
  return true;
}

void IPC_Acceptor::stop_stalled() {
  double limit = unread_limit_.load();
  // A negative limit turns stall checks off.
  if (limit < 0) return;
  TEQ_TRACE("IPC_Acceptor::stop_stalled()");
  std::vector<IPC_Connection*> stalled;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
    for (auto& [id, con] : connections_)
      if (!con->stopped() && con->not_reading_for() > limit) stalled.push_back(con);
  }
  // Only this thread destroys connections: the pointers stay valid outside the lock.
  for (IPC_Connection* con : stalled) {
    // Read again outside the lock, so the reported time is current.
    double seconds = con->not_reading_for();
    TEQ_DEBUG(TRACE_ERROR, "Connection %x: the peer has not read for %f s - stopped", ptr_bits(con), seconds);
    if (Acceptor_Observer* observer = observer_.load()) observer->peer_not_reading(con->info(), seconds);
    con->stop();
  }
}

int IPC_Acceptor::run() {
  TEQ_TRACE("IPC_Acceptor::run()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor thread BEGIN");
  while (state_.load() == OPENED && !Thread::is_stopped()) {
    // Stalled peers are looked for between accepts: no accept waits longer than a second.
    double wait = accept_timeout_.load();
    // Example: an accept timeout of 5 with an unread limit of 0 waits only STALL_CHECK_INTERVAL.
    // With a limit of -1 the full 5 is kept.
    if (unread_limit_.load() >= 0 && (wait < 0 || wait > STALL_CHECK_INTERVAL)) wait = STALL_CHECK_INTERVAL;
    IPC_Connection* c = accept(wait);
    // Runs after every accept, including those that time out, so ended and stalled connections are
    // handled even when no peer connects.
    reap();
    stop_stalled();
    if (c == nullptr) {
      Thread::yield();
      continue;
    }
    TEQ_DEBUG(TRACE_LIFECYCLE, "New connection is created %x", ptr_bits(c));
    // The result is not needed: serve has already removed and deleted any connection it could not
    // start.
    serve(c);
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor thread END");
  return 0;
}

}  // namespace teq
