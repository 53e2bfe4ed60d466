/*
 * Keeps per-direction traffic counters for a connection, renders them as text, and forwards handle
 * operations to the live connection found by id. Each Connection_Handle call asks the
 * Connection_Table singleton for a Ref that pins the connection for the length of the call. When
 * the id is unknown or its connection is being unregistered, send and send_now return
 * RESULT_NO_CONNECTION, stop does nothing and info returns a default Connection_Info. Byte counts
 * are split into whole megabytes and a remainder.
 */
#include "teq/connection_handle.h"

#include "teq/connection_table.h"
#include "teq/debug.h"
#include "teq/ipc_connection.h"
#include "teq/ipc_message.h"

#include <sstream>

namespace teq {

namespace {

constexpr std::uint32_t MEGABYTE = 0x100000;

// Adds one message of added bytes and moves whole megabytes out of bytes into mbytes. Example:
// bytes 0x0FFFF0 plus 0x20 makes 0x100010, above MEGABYTE, so mbytes grows by 1 and bytes keeps
// 0x10.
void count(std::uint32_t& messages, std::uint32_t& bytes, std::uint32_t& mbytes, double& last,
           std::uint32_t added, double now) {
  ++messages;
  bytes += added;
  if (bytes > MEGABYTE) {
    mbytes += bytes / MEGABYTE;
    // MEGABYTE is a power of two, so masking with MEGABYTE - 1 keeps exactly the remainder below
    // one megabyte.
    bytes &= MEGABYTE - 1;
  }
  last = now;
}

const char* status_text(int status) {
  switch (status) {
    case INFO_OPEN: return "OPEN";
    case INFO_BROKEN: return "BROKEN";
    case INFO_STOPPED: return "STOPPED";
    // Any status other than the three named ones shows as INIT.
    default: return "INIT";
  }
}

}  // namespace

void Connection_Info::count_sent(std::uint32_t bytes, double now) {
  count(sent_messages, sent_bytes, sent_mbytes, last_send_time, bytes, now);
}

void Connection_Info::count_received(std::uint32_t bytes, double now) {
  count(recv_messages, recv_bytes, recv_mbytes, last_recv_time, bytes, now);
}

std::string Connection_Info::text() const {
  std::ostringstream out;
  out << "Connection Info ----> ";
  // An invalid info prints only the header and the marker, none of its fields.
  if (!valid) {
    out << " not valid ";
    return out.str();
  }
  out << " Status               = " << status_text(status) << "\n"
      << " Local port           = " << local_port << "\n"
      << " Remote host          = " << remote_host << "\t and port " << remote_port << "\n"
      << " remote TEQ version   = " << lib_version << "\n"
      << " remote program name  = " << program_name << "   and version " << program_version << "\n"
      << " PID                  = " << pid << "\n"
      << " remote executables   = " << executable << "\n"
      << " reconnected  = " << reconnected << "\n"
      << "                  send  \t:  recv " << "\n"
      << " messages     = " << sent_messages << "  \t:  " << recv_messages << "\n"
      << " bytes        = " << sent_bytes << "  \t:  " << recv_bytes << "\n"
      << " Mbytes         " << sent_mbytes << "  \t:  " << recv_mbytes << "\n"
      << "\n";
  return out.str();
}

void Connection_Info::print() const { trace_out("%s", text().c_str()); }

int Connection_Handle::send(const IPC_Message& msg, double timeout) const {
  TEQ_TRACE("Connection_Handle::send(IPC_Message msg, double timeout)");
  // The Ref holds a pin until it leaves scope, so unregister_conn waits rather than erasing the
  // entry while this send runs.
  Connection_Table::Ref con = Connection_Table::instance().get_connection(id_);
  if (!con) return RESULT_NO_CONNECTION;
  return con->send(msg, timeout);
}

int Connection_Handle::send_now(const IPC_Message& msg, double timeout) const {
  TEQ_TRACE("Connection_Handle::send_now(IPC_Message msg, double timeout)");
  Connection_Table::Ref con = Connection_Table::instance().get_connection(id_);
  if (!con) return RESULT_NO_CONNECTION;
  return con->send_now(msg, timeout);
}

void Connection_Handle::stop() const {
  TEQ_TRACE("Connection_Handle::stop()");
  Connection_Table::Ref con = Connection_Table::instance().get_connection(id_);
  if (con) con->stop();
}

Connection_Info Connection_Handle::info() const {
  TEQ_TRACE("Connection_Handle::info()");
  Connection_Table::Ref con = Connection_Table::instance().get_connection(id_);
  // A default-constructed info is returned when the id has no live connection.
  if (!con) return Connection_Info();
  return con->info();
}

}  // namespace teq
