// SOCK_Connector and SOCK_Auto_Connector: a TEQ client, at once the Processor of what it
// receives and the owner of one SOCK_Client_Connection.
#pragma once

#include "teq/connection_handle.h"
#include "teq/processor.h"
#include "teq/sock_connection.h"

#include <string>

namespace teq {

// Connects lazily: the first send or receive (or connect()) opens the link. Every operation
// is safe from any thread; results are those of the connection, unchanged.
class SOCK_Connector : public Processor {
 public:
  SOCK_Connector(int port, const std::string& host, bool recon, double interval);
  // Shares p's processor implementation.
  SOCK_Connector(const Processor& p, int port, const std::string& host, bool recon,
                 double interval);
  // Stops, destroys the connection (joining its threads), then the processor part.
  ~SOCK_Connector() override;

  // Sender queue of qsize messages and sender thread.
  virtual void start_sender(int qsize, double timeout);
  // Receiver thread.
  virtual void start_recver(double timeout);
  // Stops the connection; final. Returns promptly, also while a connect is being retried.
  virtual void stop();

  // 1 connected (handshake done) or 0 gave up.
  int connect(double timeout, double interval);
  // Queued (2) when a sender exists; else as send_now.
  int send(const IPC_Message& msg, double timeout);
  // Written by the calling thread: 1, 0, -1, -2, -4.
  int send_now(const IPC_Message& msg, double timeout);
  // Read by the calling thread (only useful without a receiver thread).
  int recv_now(IPC_Message& msg, double timeout);

  Connection_Handle get_handle() const;
  Connection_Info info() const;
  // Connect attempts made so far.
  int connect_attempts() const;

  int set_option(int level, int option, void* value, int length);
  int get_option(int level, int option, void* value, int* length);
  // Buffer sizes for the next socket the connection opens.
  void set_send_buffer(int size);
  void set_recv_buffer(int size);

 private:
  SOCK_Client_Connection* connection_;
};

// A SOCK_Connector that always reconnects.
class SOCK_Auto_Connector : public SOCK_Connector {
 public:
  SOCK_Auto_Connector(int port, const std::string& host, double interval);
  SOCK_Auto_Connector(const Processor& p, int port, const std::string& host, double interval);
};

}  // namespace teq
