/*
 * Builds, decodes and shares TEQ messages. An IPC_Message is a handle to a reference-counted
 * Message body: copies share one body, and the last down() frees it. A received header is read
 * word by word in network byte order into the id, priority, numbers and a body buffer. message()
 * writes the same fields back into the buffer's head before it is sent. String_Message and
 * Opaque_Message fill a new body from a string or from raw bytes, and can also wrap an existing
 * message by sharing its body.
 */
#include "teq/ipc_message.h"

#include "teq/debug.h"

#include <arpa/inet.h>

#include <cstring>

namespace teq {

namespace {

// Reads the 32-bit word at byte offset 4 * index, so index 2 covers bytes 8 to 11. memcpy lets the
// header sit at any alignment, and ntohl turns the word from network order into host order.
std::uint32_t header_word(const void* header, std::size_t index) {
  std::uint32_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(header) + 4 * index, 4);
  return ntohl(word);
}

void put_word(unsigned char* out, std::size_t index, std::uint32_t value) {
  std::uint32_t word = htonl(value);
  std::memcpy(out + 4 * index, &word, 4);
}

// Any value that is not one of the three named priorities prints as 'D'.
char priority_letter(PRIORITY p) {
  switch (p) {
    case PRIORITY_LOW: return 'L';
    case PRIORITY_MEDIUM: return 'M';
    case PRIORITY_HIGH: return 'H';
    default: return 'D';
  }
}

}  // namespace

IPC_Message::IPC_Message() : body_(new Message) {}

IPC_Message::IPC_Message(int id, PRIORITY pr) : body_(new Message) {
  body_->id = id;
  body_->priority = pr;
}

IPC_Message::IPC_Message(int id, std::size_t len, PRIORITY pr) : body_(new Message) {
  body_->id = id;
  body_->priority = pr;
  body_->allocate(len);
}

bool IPC_Message::header_size_wrong(const void* header) {
  return header_word(header, wire::WORD_HEADER_SIZE) != IPC_HEADER_SIZE;
}

std::uint32_t IPC_Message::announced_length(const void* header) {
  return header_word(header, wire::WORD_LENGTH);
}

// Passing wire::MAX_BODY_LENGTH as the first size makes allocate_first clamp it to the announced
// length, so the whole body is allocated at once.
IPC_Message::IPC_Message(const void* header, Connection_Handle con, bool trace_header_size)
    : IPC_Message(header, con, wire::MAX_BODY_LENGTH, trace_header_size) {}

// first caps how many body bytes are allocated up front. Message::widen can enlarge the buffer
// later while keeping the bytes already read.
IPC_Message::IPC_Message(const void* header, Connection_Handle con, std::size_t first,
                         bool trace_header_size)
    : body_(new Message) {
  TEQ_TRACE("IPC_Message::IPC_Message(void* header, Connection_Handle con)");
  Message& m = *body_;
  // The id stays -1 whenever the magic check or the length check below returns early. A rejected
  // header therefore yields a body with no buffer.
  m.id = -1;
  m.connection = con.id();
  if (header_word(header, wire::WORD_MAGIC) != IPC_HEADER_MAGIC) return;

  std::uint32_t priority = header_word(header, wire::WORD_PRIORITY);
  TEQ_DEBUG(TRACE_TRAFFIC, "This is the IPC Message - version(priority) %u", priority);
  // A priority above wire::MAX_PRIORITY is clamped to it rather than rejected.
  m.priority = static_cast<PRIORITY>(priority > wire::MAX_PRIORITY ? wire::MAX_PRIORITY : priority);
  // The id is decoded here but stored only after the length check has passed.
  std::int32_t id = static_cast<std::int32_t>(header_word(header, wire::WORD_ID));
  if (trace_header_size && header_size_wrong(header)) TEQ_DEBUG(TRACE_ERROR, "Header is wrong");

  std::uint32_t length = announced_length(header);
  if (length > wire::MAX_BODY_LENGTH) {
    // Nothing is allocated for a length no TEQ peer sends: the header is bad.
    TEQ_DEBUG(TRACE_ERROR, "Message length %u is above the limit %u", length, wire::MAX_BODY_LENGTH);
    return;
  }
  m.id = id;
  m.remote_no = header_word(header, wire::WORD_NUMBER);
  m.reply_no = header_word(header, wire::WORD_REPLY_NUMBER);
  // Records the full announced length and allocates min(first, length) body bytes after the header
  // room.
  m.allocate_first(length, first);
}

IPC_Message::IPC_Message(const IPC_Message& other) : body_(other.body_) { body_->up(); }

// When both handles already share a body, nothing changes. Otherwise the new body gains a
// reference before the old one loses its own.
IPC_Message& IPC_Message::operator=(const IPC_Message& other) {
  if (body_ != other.body_) {
    Message* old = body_;
    body_ = other.body_;
    body_->up();
    old->down();
  }
  return *this;
}

IPC_Message::~IPC_Message() { body_->down(); }

void IPC_Message::print() const {
  trace_out("IPC_Message: ID=%d,\t length=%u \t %c - no=%u \t remote_no=%u \t reply_no=%u  \t ref=%d \n",
            id(), static_cast<unsigned>(length()), priority_letter(priority()), no(), remote_no(),
            reply_no(), ref_count());
}

void IPC_Message::write_header(unsigned char* out) const {
  const Message& m = *body_;
  put_word(out, wire::WORD_MAGIC, IPC_HEADER_MAGIC);
  put_word(out, wire::WORD_PRIORITY, static_cast<std::uint32_t>(m.priority));
  put_word(out, wire::WORD_ID, static_cast<std::uint32_t>(m.id));
  put_word(out, wire::WORD_HEADER_SIZE, IPC_HEADER_SIZE);
  put_word(out, wire::WORD_LENGTH, m.length);
  put_word(out, wire::WORD_NUMBER, m.no);
  put_word(out, wire::WORD_REPLY_NUMBER, m.reply_no);
  put_word(out, wire::WORD_MAGIC_AGAIN, IPC_HEADER_MAGIC);
}

// Rewrites the header on every call, so it reflects the current id, length and numbers. Returns
// nullptr while no buffer is allocated.
char* IPC_Message::message() {
  if (body_->block == nullptr) return nullptr;
  write_header(reinterpret_cast<unsigned char*>(body_->block));
  return body_->block;
}

// Replaces the buffer with a fresh one; the old body bytes are not carried over.
void IPC_Message::length(std::size_t len) { body_->allocate(len); }

// Stamps msg with this message's remote number so that the peer can match the reply. The stamp
// goes into msg's shared body, so every handle to that body sees it.
int IPC_Message::reply(const IPC_Message& msg, double timeout) const {
  TEQ_TRACE("IPC_Message::reply(IPC_Message msg, double timeout)");
  msg.body_->reply_no = body_->remote_no;
  return connection().send(msg, timeout);
}

String_Message::String_Message(const std::string& s, PRIORITY pr)
    : IPC_Message(STRING_MESSAGE_ID, s.length() + 1, pr) {
  // Copies length() + 1 bytes so that the terminating NUL travels with the text.
  std::memcpy(data(), s.c_str(), s.length() + 1);
}

String_Message::String_Message(const IPC_Message& msg) : IPC_Message(msg) {}

void String_Message::print() const { IPC_Message::print(); }

std::string String_Message::text() const {
  const char* p = data();
  if (p == nullptr) return std::string();
  // strnlen stops at length(), so a body with no NUL still yields at most length() characters.
  return std::string(p, strnlen(p, length()));
}

Opaque_Message::Opaque_Message(const void* p, std::size_t len, PRIORITY pr)
    : IPC_Message(OPAQUE_MESSAGE_ID, len, pr) {
  // With len 0, no copy is made, so p is not read at all.
  if (len != 0) std::memcpy(data(), p, len);
}

Opaque_Message::Opaque_Message(const IPC_Message& msg) : IPC_Message(msg) {}

void Opaque_Message::print() const { IPC_Message::print(); }

}  // namespace teq
