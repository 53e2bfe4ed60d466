// The library's own messages: the handshake Conn_Info_Msg and the four connection
// notifications handed to processors.
#pragma once

#include "teq/ipc_message.h"

#include <string>

namespace teq {

// The handshake message (id 30, PRIORITY_HIGH) carrying its sender's process identity.
class Conn_Info_Msg : public IPC_Message {
 public:
  // This process's message: its pid, "v00-00-05" and the program texts of set_program_info.
  Conn_Info_Msg();
  // Shares msg's body and reads the members from it. Reading never goes past the body: a
  // body too short for its words, or texts whose lengths or terminators do not fit, gives
  // empty texts (and pid 0 when even the words are missing).
  explicit Conn_Info_Msg(const IPC_Message& msg);

  int pid() const { return pid_; }
  const std::string& lib_version() const { return lib_version_; }
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const std::string& exe() const { return exe_; }

  void print() const override;

 private:
  void read_body();

  int pid_ = 0;
  std::string lib_version_;
  std::string name_;
  std::string version_;
  std::string exe_;
};

// Notifications: local messages without a block, never written to a socket.
class Conn_Start_Msg : public IPC_Message {
 public:
  Conn_Start_Msg() : IPC_Message(CONN_START_ID, PRIORITY_HIGH) {}
  explicit Conn_Start_Msg(const IPC_Message& msg) : IPC_Message(msg) {}
};

class Conn_Stop_Msg : public IPC_Message {
 public:
  Conn_Stop_Msg() : IPC_Message(CONN_STOP_ID, PRIORITY_HIGH) {}
  explicit Conn_Stop_Msg(const IPC_Message& msg) : IPC_Message(msg) {}
};

class Conn_Broken_Msg : public IPC_Message {
 public:
  Conn_Broken_Msg() : IPC_Message(CONN_BROKEN_ID, PRIORITY_HIGH) {}
  explicit Conn_Broken_Msg(const IPC_Message& msg) : IPC_Message(msg) {}
};

class Conn_Reconnected_Msg : public IPC_Message {
 public:
  Conn_Reconnected_Msg() : IPC_Message(CONN_RECONNECTED_ID, PRIORITY_HIGH) {}
  explicit Conn_Reconnected_Msg(const IPC_Message& msg) : IPC_Message(msg) {}
};

}  // namespace teq
