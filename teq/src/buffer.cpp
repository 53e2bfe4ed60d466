#include "teq/buffer.h"

#include "teq/debug.h"

#include <ace/Guard_T.h>

#include <sys/mman.h>

#include <new>

namespace teq {

// The record is a multiple of the strictest fundamental alignment, so the memory behind it is
// as aligned as operator new's.
struct alignas(alignof(std::max_align_t)) Buffer::Record {
  std::uint32_t id = 0;  // 0 = free
  Record* next = nullptr;
  Record** link_to_this = nullptr;  // the pointer to this record in its id table bucket, when live
  std::size_t length = 0;
  std::size_t size = 0;
  std::size_t class_index = 0;

  char* memory() { return reinterpret_cast<char*>(this + 1); }
  static Record* of(char* memory) { return reinterpret_cast<Record*>(memory) - 1; }
};

namespace {
// Classes with a lower index have their free list in a vector; only a pool without growth
// between classes reaches beyond (a class per base size).
constexpr std::size_t INDEXED_CLASSES = 1024;
constexpr std::size_t FIRST_BUCKETS = 256;
}  // namespace

Buffer::Record* Buffer::allocate_block(std::size_t size) {
  void* p;
  if (size < LARGE_BLOCK) {
    p = ::operator new(sizeof(Record) + size);
  } else {
    p = ::mmap(nullptr, sizeof(Record) + size, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
  }
  return new (p) Record;
}

void Buffer::release_block(Record* record) {
  const std::size_t size = record->size;
  record->~Record();
  if (size < LARGE_BLOCK)
    ::operator delete(record);
  else
    ::munmap(record, sizeof(Record) + size);
}

Buffer::Buffer(std::uint32_t block, int factor)
    : block_(block), factor_(factor), buckets_(FIRST_BUCKETS, nullptr) {
  TEQ_TRACE("Buffer::Buffer(unsigned block, int factor)");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Buffer block=%u, No=%d   was created", block, factor);
}

Buffer::~Buffer() {
  TEQ_TRACE("Buffer::~Buffer()");
  if (free_bytes() != 0) clear();
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  if (live_ != 0) {
    TEQ_DEBUG(TRACE_ERROR, "There are still some buffers used");
    // Live blocks still belong to their messages only if the pool outlives them; a pool
    // destroyed first must not leave their memory unreachable.
    for (Record* bucket : buckets_) {
      while (bucket != nullptr) {
        Record* next = bucket->next;
        release_block(bucket);
        bucket = next;
      }
    }
  }
}

Buffer& Buffer::instance() {
  static Buffer* pool = new Buffer(256, 4);
  return *pool;
}

Buffer::Size_Class Buffer::classify(std::size_t len) const {
  std::size_t b = block_ == 0 ? 256 : block_;
  std::size_t f = factor_ == 0 ? 4 : static_cast<std::size_t>(factor_);
  std::size_t unit = b;
  std::size_t q = len / b;
  if (factor_ == 0 || factor_ > 1) {
    // A class is (q + 1) * b * f^k with q below f; in order of size that is k * f + q.
    std::size_t k = 0;
    while (q >= f) {
      unit *= f;
      q /= f;
      ++k;
    }
    return Size_Class{(q + 1) * unit, k * f + q};
  }
  return Size_Class{(q + 1) * unit, q};
}

std::size_t Buffer::_getSize(std::size_t len) const { return classify(len).size; }

Buffer::Free_List& Buffer::free_list(const Size_Class& size_class) {
  if (size_class.index >= INDEXED_CLASSES) {
    Free_List& list = rare_classes_[size_class.size];
    list.size = size_class.size;
    return list;
  }
  if (size_class.index >= classes_.size()) classes_.resize(size_class.index + 1);
  Free_List& list = classes_[size_class.index];
  list.size = size_class.size;
  return list;
}

Buffer::Record* Buffer::find(std::uint32_t id) const {
  if (id == 0) return nullptr;
  for (Record* r = buckets_[id & (buckets_.size() - 1)]; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

void Buffer::link(Record* record) {
  if (live_ + 1 > buckets_.size()) {
    // A new peak of live blocks: twice the buckets, so that chains stay short (ids are
    // consecutive, so each bucket holds about one).
    std::vector<Record*> previous(buckets_.size() * 2, nullptr);
    previous.swap(buckets_);
    live_ = 0;
    for (Record* r : previous) {
      while (r != nullptr) {
        Record* next = r->next;
        link(r);
        r = next;
      }
    }
  }
  Record*& bucket = buckets_[record->id & (buckets_.size() - 1)];
  record->next = bucket;
  if (bucket != nullptr) bucket->link_to_this = &record->next;
  record->link_to_this = &bucket;
  bucket = record;
  ++live_;
}

void Buffer::unlink(Record* record) {
  *record->link_to_this = record->next;
  if (record->next != nullptr) record->next->link_to_this = record->link_to_this;
  record->next = nullptr;
  record->link_to_this = nullptr;
  --live_;
}

Buffer::Block Buffer::create_block(std::size_t len) {
  TEQ_TRACE("Buffer::create(size_t len)");
  const Size_Class size_class = classify(len);
  auto make_live = [&](Record* record) {
    std::uint32_t id;
    do {
      id = ++id_counter_;
    } while (id == 0 || find(id) != nullptr);
    record->id = id;
    record->length = len;
    link(record);
  };

  Record* record = nullptr;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    Free_List& list = free_list(size_class);
    if (list.first != nullptr) {
      record = list.first;
      list.first = record->next;
      free_ -= record->size;
      if (record->size >= LARGE_BLOCK) free_large_ -= record->size;
      make_live(record);
    }
  }
  const bool reused = record != nullptr;
  if (!reused) {
    // Fresh memory is taken outside the lock: mapping a large block takes a system call.
    record = allocate_block(size_class.size);
    record->size = size_class.size;
    record->class_index = size_class.index;
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    total_ += record->size;
    make_live(record);
  }
  const Block block{record->id, record->memory()};
  TEQ_DEBUG(TRACE_DETAIL, "New Buffer %u\t length %u\t size %u\t %s", block.id,
            static_cast<unsigned>(len), static_cast<unsigned>(size_class.size),
            reused ? "( REUSED )" : "");
  return block;
}

std::uint32_t Buffer::create(std::size_t len) { return create_block(len).id; }

Buffer::Record* Buffer::retire(Record* record) {
  unlink(record);
  record->id = 0;
  const bool large = record->size >= LARGE_BLOCK;
  // Memory beyond what a steady stream of messages reuses goes back to the system: otherwise
  // a burst of large bodies, or peers announcing them, would keep the process at its peak.
  const std::size_t kept = (large ? free_large_ : free_ - free_large_) + record->size;
  if (kept > (large ? MAX_FREE_LARGE : MAX_FREE_SMALL)) {
    total_ -= record->size;
    return record;
  }
  free_ += record->size;
  if (large) free_large_ += record->size;
  Free_List& list = free_list(Size_Class{record->size, record->class_index});
  record->next = list.first;
  list.first = record;
  return nullptr;
}

void Buffer::remove(std::uint32_t id) {
  TEQ_TRACE("Buffer::remove(unsigned id)");
  Record* released;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    Record* record = find(id);
    if (record == nullptr) return;
    released = retire(record);
  }
  if (released != nullptr) release_block(released);
  TEQ_DEBUG(TRACE_DETAIL, "Buffer ID=%u was removed", id);
}

void Buffer::remove(const Block& block) {
  TEQ_TRACE("Buffer::remove(unsigned id)");
  Record* released;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    Record* record = Record::of(block.pointer);
    if (block.id == 0 || record->id != block.id) return;
    released = retire(record);
  }
  if (released != nullptr) release_block(released);
  TEQ_DEBUG(TRACE_DETAIL, "Buffer ID=%u was removed", block.id);
}

bool Buffer::exists(std::uint32_t id) {
  TEQ_TRACE("Buffer::exists(unsigned id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  if (find(id) == nullptr) {
    TEQ_DEBUG(TRACE_DETAIL, "Buffer ID=%u does NOT exists", id);
    return false;
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "Buffer ID=%u exists", id);
  return true;
}

std::size_t Buffer::length(std::uint32_t id) {
  TEQ_TRACE("Buffer::length(unsigned id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  Record* record = find(id);
  if (record == nullptr) return 0;
  TEQ_DEBUG(TRACE_TRAFFIC, "Buffer ID=%u length=%u", id, static_cast<unsigned>(record->length));
  return record->length;
}

char* Buffer::getPointer(std::uint32_t id) {
  TEQ_TRACE("Buffer::getPointer(int id)");
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  Record* record = find(id);
  if (record == nullptr) return nullptr;
  TEQ_DEBUG(TRACE_TRAFFIC, "Buffer ID=%u pointer=%x", id,
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record->memory())));
  return record->memory();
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
    auto release_from = [&](Free_List& list) {
      while (list.first != nullptr && max != 0) {
        Record* record = list.first;
        list.first = record->next;
        TEQ_DEBUG(TRACE_TRAFFIC, "Delete buffer size=%10u;  total free left=%10u   to delete =%10u",
                  static_cast<unsigned>(record->size), static_cast<unsigned>(free_),
                  static_cast<unsigned>(max));
        max = max >= record->size ? max - record->size : 0;
        total_ -= record->size;
        free_ -= record->size;
        if (record->size >= LARGE_BLOCK) free_large_ -= record->size;
        release_block(record);
      }
    };
    // Indexed classes come in order of size, and all are smaller than the rare ones.
    for (Free_List& list : classes_) release_from(list);
    for (auto& [size, list] : rare_classes_) release_from(list);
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
  return live_;
}

void Buffer::set_id_counter(std::uint32_t value) {
  ACE_Guard<ACE_Thread_Mutex> guard(lock_);
  id_counter_ = value;
}

}  // namespace teq
