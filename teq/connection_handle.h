// Connection_Handle and Connection_Info: naming a connection without holding it, and the
// copyable record of its identity and traffic.
#pragma once

#include <cstdint>
#include <string>

namespace teq {

class IPC_Message;

// Connection status as reported in Connection_Info.
enum Info_Status { INFO_INIT = 0, INFO_OPEN = 1, INFO_BROKEN = 2, INFO_STOPPED = 3 };

struct Connection_Info {
  bool valid = false;
  std::uint32_t sent_messages = 0;
  std::uint32_t sent_bytes = 0;   // modulo the megabyte carry
  std::uint32_t sent_mbytes = 0;
  double last_send_time = 0;
  std::uint32_t recv_messages = 0;
  std::uint32_t recv_bytes = 0;
  std::uint32_t recv_mbytes = 0;
  double last_recv_time = 0;
  int status = INFO_INIT;
  double start_time = 0;
  double stop_time = 0;
  std::uint32_t reconnected = 0;
  int pid = 0;
  std::string lib_version;
  std::string program_name;
  std::string program_version;
  std::string executable;
  int local_port = 0;
  int remote_port = 0;
  std::string remote_host;

  // Adds one message of `bytes` bytes to the sent (or received) counters, carrying whole
  // megabytes once the byte counter passes 1 048 576.
  void count_sent(std::uint32_t bytes, double now);
  void count_received(std::uint32_t bytes, double now);

  // The printed report (see print()).
  std::string text() const;
  // Writes text() through the trace facility's unconditional output.
  void print() const;
};

// Names a connection by the id Connection_Table issued. A plain value usable from any thread;
// it does not keep the connection alive: every operation looks the id up and holds the
// connection only for the duration of the call.
class Connection_Handle {
 public:
  Connection_Handle() = default;
  explicit Connection_Handle(std::uint32_t id) : id_(id) {}

  std::uint32_t id() const { return id_; }
  bool operator==(const Connection_Handle& other) const { return id_ == other.id_; }
  bool operator!=(const Connection_Handle& other) const { return id_ != other.id_; }

  // The connection's send (queued when it has a sender): 2, 1, 0, -1, -2, -4; -5 when the id
  // names no live connection. Waits as the connection's send does.
  int send(const IPC_Message& msg, double timeout) const;
  // The connection's send_now (written by the calling thread); -5 as above.
  int send_now(const IPC_Message& msg, double timeout) const;
  // Stops the connection; nothing when it is gone.
  void stop() const;
  // A copy of the connection's info; an invalid record when it is gone.
  Connection_Info info() const;

 private:
  std::uint32_t id_ = 0;
};

}  // namespace teq
