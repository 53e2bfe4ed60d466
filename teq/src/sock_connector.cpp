/*
 * SOCK_Connector wraps one heap-allocated SOCK_Client_Connection and forwards each operation to
 * it: start_sender and start_recver, connect, send, send_now, recv_now, stop, socket options,
 * buffer sizes, and the handle, info and attempt queries. Each constructor builds the connection
 * and passes this connector to it by reference. The connector owns the connection: the destructor
 * stops it and then deletes it. SOCK_Auto_Connector is the same connector with the reconnect flag
 * always set to true.
 */
#include "teq/sock_connector.h"

#include "teq/debug.h"

namespace teq {

SOCK_Connector::SOCK_Connector(int port, const std::string& host, bool recon, double interval)
    : connection_(nullptr) {
  TEQ_TRACE("SOCK_Connector::SOCK_Connector(int port, string host, bool recon, double interval)");
  // The connection is given this connector by reference. connection_ stays non-null from here
  // until the destructor, so the forwarding methods below never check it.
  connection_ = new SOCK_Client_Connection(port, host, *this, recon, interval);
}

SOCK_Connector::SOCK_Connector(const Processor& p, int port, const std::string& host, bool recon,
                               double interval)
    : Processor(p), connection_(nullptr) {
  TEQ_TRACE("SOCK_Connector::SOCK_Connector(Processor& p, int port, string host, bool recon, double interval)");
  connection_ = new SOCK_Client_Connection(port, host, *this, recon, interval);
}

SOCK_Connector::~SOCK_Connector() {
  TEQ_TRACE("SOCK_Connector::~SOCK_Connector()");
  // stop() runs before delete because it acts on the connection object that delete frees.
  stop();
  delete connection_;
}

void SOCK_Connector::start_sender(int qsize, double timeout) {
  TEQ_TRACE("SOCK_Connector::start_sender(int qsize, double timeout)");
  // qsize and timeout go to the connection unchanged; the connector keeps no state of its own.
  connection_->start_sender(qsize, timeout);
}

void SOCK_Connector::start_recver(double timeout) {
  TEQ_TRACE("SOCK_Connector::start_recver(double timeout)");
  connection_->start_recver(timeout);
}

void SOCK_Connector::stop() {
  TEQ_TRACE("SOCK_Connector::stop()");
  connection_->stop();
}

int SOCK_Connector::connect(double timeout, double interval) {
  TEQ_TRACE("SOCK_Connector::connect(double timeout, double interval)");
  // The connection's result code is returned unchanged; the churn test expects RESULT_OK when the
  // connect succeeds.
  return connection_->connect(timeout, interval);
}

int SOCK_Connector::send(const IPC_Message& msg, double timeout) {
  TEQ_TRACE("SOCK_Connector::send(IPC_Message msg, double timeout)");
  return connection_->send(msg, timeout);
}

int SOCK_Connector::send_now(const IPC_Message& msg, double timeout) {
  TEQ_TRACE("SOCK_Connector::send_now(IPC_Message msg, double timeout)");
  return connection_->send_now(msg, timeout);
}

int SOCK_Connector::recv_now(IPC_Message& msg, double timeout) {
  TEQ_TRACE("SOCK_Connector::recv_now(IPC_Message msg, double timeout)");
  return connection_->recv_now(msg, timeout);
}

Connection_Handle SOCK_Connector::get_handle() const {
  TEQ_TRACE("SOCK_Connector::get_handle()");
  return connection_->handle();
}

Connection_Info SOCK_Connector::info() const {
  TEQ_TRACE("SOCK_Connector::info()");
  return connection_->info();
}

// Unlike the other forwarders, this one writes no trace line.
int SOCK_Connector::connect_attempts() const { return connection_->attempts(); }

int SOCK_Connector::set_option(int level, int option, void* value, int length) {
  TEQ_TRACE("SOCK_Connector::set_option(int level, int option, void* value, int length)");
  return connection_->set_option(level, option, value, length);
}

int SOCK_Connector::get_option(int level, int option, void* value, int* length) {
  TEQ_TRACE("SOCK_Connector::get_option(int level, int option, void* value, int* length)");
  return connection_->get_option(level, option, value, length);
}

void SOCK_Connector::set_send_buffer(int size) {
  TEQ_TRACE("SOCK_Connnector::set_send_buffer(int size)");
  connection_->set_send_buffer(size);
}

void SOCK_Connector::set_recv_buffer(int size) {
  TEQ_TRACE("SOCK_Connnector::set_recv_buffer(int size)");
  connection_->set_recv_buffer(size);
}

SOCK_Auto_Connector::SOCK_Auto_Connector(int port, const std::string& host, double interval)
    : SOCK_Connector(port, host, true, interval) {
  TEQ_TRACE("SOCK_Auto_Connector::SOCK_Auto_Connector(int port, string host, double interval)");
}

SOCK_Auto_Connector::SOCK_Auto_Connector(const Processor& p, int port, const std::string& host,
                                         double interval)
    : SOCK_Connector(p, port, host, true, interval) {
  TEQ_TRACE("SOCK_Auto_Connector::SOCK_Auto_Connector(Processor& p, int port, string host, double interval)");
}

}  // namespace teq
