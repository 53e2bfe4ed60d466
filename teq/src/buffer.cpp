#include "teq/buffer.h"

#include "teq/debug.h"

#include <ace/Guard_T.h>

#include <sys/mman.h>

#include <new>

namespace teq {

char* Buffer::allocate_block(std::size_t size) {
  if (size < LARGE_BLOCK) return new char[size];
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void Buffer::release_block(char* pointer, std::size_t size) {
  if (size < LARGE_BLOCK)
    delete[] pointer;
  else
    ::munmap(pointer, size);
}

Buffer::Records::iterator Buffer::release(Records::iterator record) {
  auto saturating = [](std::size_t a, std::size_t b) { return a >= b ? a - b : 0; };
  total_ = saturating(total_, record->size);
  free_ = saturating(free_, record->size);
  if (record->size >= LARGE_BLOCK) free_large_ = saturating(free_large_, record->size);
  release_block(record->pointer, record->size);
  return blocks_.erase(record);
}

Buffer::Buffer(std::uint32_t block, int factor) : block_(block), factor_(factor) {
  TEQ_TRACE("Buffer::Buffer(unsigned block, int factor)");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Buffer block=%u, No=%d   was created", block, factor);
}

Buffer::~Buffer() {
  TEQ_TRACE("Buffer::~Buffer()");
  if (free_bytes() != 0) clear();
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  if (!blocks_.empty()) {
    TEQ_DEBUG(TRACE_ERROR, "There are still some buffers used");
    // Live blocks still belong to their messages only if the pool outlives them; a pool
    // destroyed first must not leave their memory unreachable.
    for (Record& r : blocks_) release_block(r.pointer, r.size);
  }
}

Buffer& Buffer::instance() {
  static Buffer* pool = new Buffer(256, 4);
  return *pool;
}

std::size_t Buffer::_getSize(std::size_t len) const {
  std::size_t b = block_ == 0 ? 256 : block_;
  std::size_t f = factor_ == 0 ? 4 : static_cast<std::size_t>(factor_);
  std::size_t unit = b;
  std::size_t q = len / b;
  if (factor_ == 0 || factor_ > 1) {
    while (q >= f) {
      unit *= f;
      q /= f;
    }
  }
  return (q + 1) * unit;
}

std::uint32_t Buffer::create(std::size_t len) {
  TEQ_TRACE("Buffer::create(size_t len)");
  std::size_t size = _getSize(len);
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);

  Records::iterator stop = blocks_.begin();
  bool reuse = false;
  for (; stop != blocks_.end(); ++stop) {
    if (stop->size > size) break;
    if (stop->id == 0 && stop->size == size) {
      reuse = true;
      break;
    }
  }

  std::uint32_t id;
  do {
    id = ++id_counter_;
  } while (id == 0 || index_.count(id) != 0);

  Records::iterator record;
  if (reuse) {
    record = stop;
    record->id = id;
    record->length = len;
    free_ = free_ >= size ? free_ - size : 0;
    if (size >= LARGE_BLOCK) free_large_ = free_large_ >= size ? free_large_ - size : 0;
  } else {
    char* memory = allocate_block(size);
    total_ += size;
    record = blocks_.insert(stop, Record{id, len, size, memory});
  }
  index_[id] = record;
  TEQ_DEBUG(TRACE_DETAIL, "New Buffer %u\t length %u\t size %u\t %s", id,
            static_cast<unsigned>(len), static_cast<unsigned>(size), reuse ? "( REUSED )" : "");
  return id;
}

void Buffer::remove(std::uint32_t id) {
  TEQ_TRACE("Buffer::remove(unsigned id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto it = index_.find(id);
  if (it == index_.end() || it->second->id != id) return;
  Records::iterator record = it->second;
  record->id = 0;
  free_ += record->size;
  const bool large = record->size >= LARGE_BLOCK;
  if (large) free_large_ += record->size;
  index_.erase(it);
  TEQ_DEBUG(TRACE_DETAIL, "Buffer ID=%u was removed", id);
  // Memory beyond what a steady stream of messages reuses goes back to the system: otherwise
  // a burst of large bodies, or peers announcing them, would keep the process at its peak.
  const std::size_t kept = large ? free_large_ : free_ - free_large_;
  if (kept > (large ? MAX_FREE_LARGE : MAX_FREE_SMALL)) release(record);
}

bool Buffer::exists(std::uint32_t id) {
  TEQ_TRACE("Buffer::exists(unsigned id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto it = index_.find(id);
  if (it == index_.end()) {
    TEQ_DEBUG(TRACE_DETAIL, "Buffer ID=%u does NOT exists", id);
    return false;
  }
  if (it->second->id != id) {
    TEQ_DEBUG(TRACE_ERROR, "Buffer ID=%u has wrong ID number", id);
    return false;
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "Buffer ID=%u exists", id);
  return true;
}

std::size_t Buffer::length(std::uint32_t id) {
  TEQ_TRACE("Buffer::length(unsigned id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto it = index_.find(id);
  if (it == index_.end() || it->second->id != id) return 0;
  TEQ_DEBUG(TRACE_TRAFFIC, "Buffer ID=%u length=%u", id, static_cast<unsigned>(it->second->length));
  return it->second->length;
}

char* Buffer::getPointer(std::uint32_t id) {
  TEQ_TRACE("Buffer::getPointer(int id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  auto it = index_.find(id);
  if (it == index_.end() || it->second->id != id) return nullptr;
  TEQ_DEBUG(TRACE_TRAFFIC, "Buffer ID=%u pointer=%x", id,
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(it->second->pointer)));
  return it->second->pointer;
}

void Buffer::clear() {
  TEQ_TRACE("Buffer::clear()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "All free buffers");
  clear(free_bytes());
}

void Buffer::clear(std::size_t max) {
  TEQ_TRACE("Buffer::clear(size_t max)");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Total free left=%10u   to delete =%10u - begin",
            static_cast<unsigned>(free_bytes()), static_cast<unsigned>(max));
  {
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    for (auto it = blocks_.begin(); it != blocks_.end() && max != 0;) {
      if (it->id != 0) {
        ++it;
        continue;
      }
      TEQ_DEBUG(TRACE_TRAFFIC, "Delete buffer size=%10u;  total free left=%10u   to delete =%10u",
                static_cast<unsigned>(it->size), static_cast<unsigned>(free_),
                static_cast<unsigned>(max));
      max = max >= it->size ? max - it->size : 0;
      it = release(it);
    }
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Total free left=%10u   to delete =%10u - end",
            static_cast<unsigned>(free_bytes()), static_cast<unsigned>(max));
}

std::size_t Buffer::total() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return total_;
}

std::size_t Buffer::free_bytes() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return free_;
}

std::size_t Buffer::free_large_bytes() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return free_large_;
}

std::size_t Buffer::live_blocks() const {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  return index_.size();
}

void Buffer::set_id_counter(std::uint32_t value) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  id_counter_ = value;
}

}  // namespace teq
