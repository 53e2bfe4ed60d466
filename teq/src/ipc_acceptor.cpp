#include "teq/ipc_acceptor.h"

#include "teq/debug.h"

#include <ace/Guard_T.h>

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
  shutdown();
}

void IPC_Acceptor::shutdown() {
  TEQ_TRACE("IPC_Acceptor::shutdown()");
  stop();
  std::map<std::uint32_t, IPC_Connection*> owned;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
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

std::size_t IPC_Acceptor::connection_count() const {
  ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
  return connections_.size();
}

bool IPC_Acceptor::start(double timeout) {
  TEQ_TRACE("IPC_Acceptor::start(double timeout)");
  if (state_.load() != NOT_OPENED) return false;
  accept_timeout_ = timeout;
  if (!open()) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "The Acceptor is not OPEN ");
    return false;
  }
  state_ = OPENED;
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor is open");
  int qsize = processor_qsize_.load();
  double ptimeout = processor_timeout_.load();
  if (qsize >= 0 && ptimeout > 0) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Start the Processor thread - Queue size %d  - timeout %f", qsize, ptimeout);
    processor_.start(qsize, ptimeout);
  }
  Thread::start();
  while (state() == state_is_starting) Thread::yield();
  return true;
}

void IPC_Acceptor::stop() {
  TEQ_TRACE("IPC_Acceptor::stop()");
  int expected = OPENED;
  if (!state_.compare_exchange_strong(expected, CLOSED)) return;
  Thread::stop();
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

int IPC_Acceptor::run() {
  TEQ_TRACE("IPC_Acceptor::run()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor thread BEGIN");
  while (state_.load() == OPENED && !Thread::is_stopped()) {
    IPC_Connection* c = accept(accept_timeout_.load());
    reap();
    if (c == nullptr) {
      Thread::yield();
      continue;
    }
    if (c->is_open()) {
      TEQ_DEBUG(TRACE_LIFECYCLE, "New connection is created %x", ptr_bits(c));
      {
        ACE_Guard<ACE_Thread_Mutex> guard(map_lock_);
        connections_[c->handle().id()] = c;
      }
      int sqsize = sender_qsize_.load();
      double stimeout = sender_timeout_.load();
      if (sqsize >= 0 && stimeout > 0) {
        c->start_sender(sqsize, stimeout);
        TEQ_DEBUG(TRACE_LIFECYCLE, "Connection recver started  - Queue size %d - timeout %f", sqsize, stimeout);
      }
      double rtimeout = recver_timeout_.load();
      if (rtimeout > 0) {
        c->start_recver(rtimeout);
        TEQ_DEBUG(TRACE_LIFECYCLE, "Connection recver started  - timeout = %f ", rtimeout);
      }
    } else {
      TEQ_DEBUG(TRACE_ERROR, "Created client connection could NOT be open");
      c->stop();
      delete c;
    }
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Acceptor thread END");
  return 0;
}

}  // namespace teq
