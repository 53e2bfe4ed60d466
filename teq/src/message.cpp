#include "teq/message.h"

#include "teq/buffer.h"
#include "teq/debug.h"
#include "teq/wire_format.h"

#include <cstring>

namespace teq {

Ref_Counter::~Ref_Counter() = default;

void Ref_Counter::up() { count_.fetch_add(1, std::memory_order_relaxed); }

void Ref_Counter::down() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) delete this;
}

Message::~Message() {
  if (no != 0) {
    TEQ_TRACE("Message::~Message()");
    Buffer::instance().remove(Buffer::Block{no, block});
    TEQ_DEBUG(TRACE_DETAIL, "MSG no= %d DELETED buffer ", static_cast<int>(no));
  }
}

void Message::allocate(std::size_t len) { allocate_first(len, len); }

void Message::allocate_first(std::size_t len, std::size_t first) {
  Buffer& pool = Buffer::instance();
  if (no != 0) pool.remove(Buffer::Block{no, block});
  if (first > len) first = len;
  length = static_cast<std::uint32_t>(len);
  room = static_cast<std::uint32_t>(first);
  const Buffer::Block fresh = pool.create_block(first + IPC_HEADER_SIZE);
  no = fresh.id;
  block = fresh.pointer;
  // Every size class is larger than the request, so the byte after the body exists: a NUL
  // there keeps a text body terminated even when its sender left the NUL out.
  block[IPC_HEADER_SIZE + first] = '\0';
}

void Message::widen(std::size_t wanted, std::size_t kept) {
  if (wanted > length) wanted = length;
  if (wanted <= room) return;
  if (kept > room) kept = room;
  Buffer& pool = Buffer::instance();
  const Buffer::Block wider = pool.create_block(wanted + IPC_HEADER_SIZE);
  std::memcpy(wider.pointer, block, IPC_HEADER_SIZE + kept);
  pool.remove(Buffer::Block{no, block});
  no = wider.id;
  block = wider.pointer;
  room = static_cast<std::uint32_t>(wanted);
  block[IPC_HEADER_SIZE + wanted] = '\0';
}

}  // namespace teq
