#include "teq/message.h"

#include "teq/buffer.h"
#include "teq/debug.h"
#include "teq/wire_format.h"

namespace teq {

Ref_Counter::~Ref_Counter() = default;

void Ref_Counter::up() { count_.fetch_add(1, std::memory_order_relaxed); }

void Ref_Counter::down() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) delete this;
}

Message::~Message() {
  if (no != 0) {
    TEQ_TRACE("Message::~Message()");
    Buffer::instance().remove(no);
    TEQ_DEBUG(TRACE_DETAIL, "MSG no= %d DELETED buffer ", static_cast<int>(no));
  }
}

void Message::allocate(std::size_t len) {
  Buffer& pool = Buffer::instance();
  if (no != 0) pool.remove(no);
  length = static_cast<std::uint32_t>(len);
  no = pool.create(len + IPC_HEADER_SIZE);
  block = pool.getPointer(no);
  // Every size class is larger than the request, so the byte after the body exists: a NUL
  // there keeps a text body terminated even when its sender left the NUL out.
  block[IPC_HEADER_SIZE + len] = '\0';
}

}  // namespace teq
