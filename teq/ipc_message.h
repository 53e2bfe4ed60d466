// IPC_Message and its two application classes, String_Message and Opaque_Message: handles on
// a shared body whose pool block holds the wire image (32-byte header, then the body).
#pragma once

#include "teq/connection_handle.h"
#include "teq/general.h"
#include "teq/message.h"
#include "teq/wire_format.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace teq {

// Copying never copies bytes, it adds a reference. Handles are used from any thread; two
// handles on one body must not be assigned concurrently.
class IPC_Message {
 public:
  // Empty message: id 0, no block, not valid (receive target, wake-up marker).
  IPC_Message();
  // Local message without a block (notifications).
  IPC_Message(int id, PRIORITY pr);
  // Message with a pool block of len body bytes; the body content is left as the pool gives it.
  IPC_Message(int id, std::size_t len, PRIORITY pr);
  // A received message built from a 32-byte wire header: invalid (id -1, no block) when the
  // magic is wrong or the length exceeds MAX_BODY_LENGTH; otherwise a block for the body.
  // A header-size word other than 32 is traced ("Header is wrong") unless trace_header_size
  // is false (a connection traces it itself, at a bounded rate).
  IPC_Message(const void* header, Connection_Handle con, bool trace_header_size = true);
  // As above, but the block holds only the first `first` body bytes (see widen()): a body
  // being received takes memory as it arrives, not all that its header announces.
  IPC_Message(const void* header, Connection_Handle con, std::size_t first, bool trace_header_size);
  // True when a header's header-size word is not 32 (the message is still accepted).
  static bool header_size_wrong(const void* header);
  // The body length a header announces (not checked against the bound).
  static std::uint32_t announced_length(const void* header);
  IPC_Message(const IPC_Message& other);
  IPC_Message& operator=(const IPC_Message& other);
  virtual ~IPC_Message();

  bool valid() const { return body_->id > 0; }
  int id() const { return body_->id; }
  std::size_t length() const { return body_->length; }
  PRIORITY priority() const { return body_->priority; }
  std::uint32_t no() const { return body_->no; }
  std::uint32_t remote_no() const { return body_->remote_no; }
  std::uint32_t reply_no() const { return body_->reply_no; }
  // Current reference count of the body.
  int ref_count() const { return body_->count(); }

  // Writes the print line through the unconditional trace output.
  virtual void print() const;

  // Body bytes (block + 32), null without a block.
  char* data() const { return body_->block ? body_->block + IPC_HEADER_SIZE : nullptr; }
  // Writes the header into the block's first 32 bytes and returns the block start, null
  // without a block. Not for a message that other threads may be sending at the same time:
  // connections use write_header() into their own area instead.
  char* message();
  // Fills out[0..31] with this message's wire header. Thread safe for shared messages.
  void write_header(unsigned char* out) const;
  // Body bytes the block holds: length() except while a received body is being filled.
  std::size_t room() const { return body_->room; }
  // Gives a body being filled a block for room bytes (at most length()), keeping the first
  // kept bytes; data() changes. Only for a message no other thread sees yet.
  void widen(std::size_t room, std::size_t kept) { body_->widen(room, kept); }
  // Replaces the block by a fresh one for len body bytes; the old bytes are not kept.
  void length(std::size_t len);

  Connection_Handle connection() const { return Connection_Handle(body_->connection); }
  void set_connection(Connection_Handle handle) { body_->connection = handle.id(); }

  // Answers this received message with msg: msg's reply_no = this message's remote_no, then
  // Connection_Handle::send(msg, timeout) on the connection it came from. Returns the send
  // result (-5 when that connection is gone).
  int reply(const IPC_Message& msg, double timeout) const;

  // Two handles on the same body.
  bool same_body(const IPC_Message& other) const { return body_ == other.body_; }

 protected:
  Message* body_;
};

// Message_Handle: the name under which the processor's interface takes messages.
using Message_Handle = IPC_Message;

// A text message: id 2, body = the text plus one NUL byte.
class String_Message : public IPC_Message {
 public:
  explicit String_Message(const std::string& s, PRIORITY pr = PRIORITY_DEFAULT);
  // Views msg's body as a String_Message (the id is not checked).
  explicit String_Message(const IPC_Message& msg);
  void print() const override;
  // The body as a C string; always terminated, since every block keeps one NUL byte after
  // the body (a received body without its own NUL ends there).
  const char* str() const { return data(); }
  // The text up to the first NUL or the body's end; empty without a body.
  std::string text() const;
};

// Opaque bytes: id 1.
class Opaque_Message : public IPC_Message {
 public:
  Opaque_Message(const void* p, std::size_t len, PRIORITY pr = PRIORITY_DEFAULT);
  explicit Opaque_Message(const IPC_Message& msg);
  void print() const override;
};

}  // namespace teq
