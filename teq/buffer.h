// Buffer: the process-wide pool of message blocks, in size classes, reused by class and
// named by 32-bit ids that double as message numbers. The pool keeps only a bounded amount
// of free memory for reuse; a freed block beyond that goes back to the system at once.
#pragma once

#include <ace/Thread_Mutex.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace teq {

// All operations take the pool's lock; any thread. Once the pool holds a free block of the
// class a message needs, creating and removing that block allocates nothing and holds the lock
// only to take it from, or give it back to, its class's free list.
class Buffer {
 public:
  // block: base size class (0 means 256); factor: growth between classes (0 means 4).
  Buffer(std::uint32_t block, int factor);
  // Releases free blocks; traces "There are still some buffers used" when blocks are live.
  ~Buffer();

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Blocks of this size and above are mapped from the system on their own, so that releasing
  // one gives its memory back at once (the C library may keep freed heap memory).
  static constexpr std::size_t LARGE_BLOCK = 256 * 1024;
  // Free memory kept for reuse: in blocks below LARGE_BLOCK, and in large blocks.
  static constexpr std::size_t MAX_FREE_SMALL = 8 * 1024 * 1024;
  static constexpr std::size_t MAX_FREE_LARGE = 4 * 1024 * 1024;

  // The process pool (256, 4). Created on first use, never destroyed, so messages that
  // outlive static destruction still find it.
  static Buffer& instance();

  // A live block: its id and the start of its memory.
  struct Block {
    std::uint32_t id;
    char* pointer;
  };

  // A live block of at least len + 1 bytes, with an id never 0 and unique among live blocks,
  // reusing a free block of the same size class when there is one.
  Block create_block(std::size_t len);
  // The id of create_block(len).
  std::uint32_t create(std::size_t len);
  // Frees a live block for reuse, or releases it when the free memory of its kind would
  // exceed MAX_FREE_SMALL / MAX_FREE_LARGE; an unknown id is harmless.
  void remove(std::uint32_t id);
  // As remove(id), for a block of create_block() not removed yet: its record is found from
  // its pointer, without a search.
  void remove(const Block& block);
  bool exists(std::uint32_t id);
  // Requested length of a live block, 0 if not live.
  std::size_t length(std::uint32_t id);
  // Start of a live block, null if not live. Stable until remove().
  char* getPointer(std::uint32_t id);
  // Releases all free blocks.
  void clear();
  // Releases free blocks from the smallest until max bytes have been released.
  void clear(std::size_t max);
  // Size class of a request of len bytes (always greater than len).
  std::size_t _getSize(std::size_t len) const;

  // Byte counts (snapshots): allocated and not released; in free blocks.
  std::size_t total() const;
  std::size_t free_bytes() const;
  // Bytes in free blocks of LARGE_BLOCK and above (part of free_bytes()).
  std::size_t free_large_bytes() const;
  std::size_t live_blocks() const;

  // Next id counter value (for tests of the wrap-around); takes the lock.
  void set_id_counter(std::uint32_t value);

 private:
  // Lies in front of the memory a block hands out. A live block is chained into the id table
  // (bucket id & mask), a free one into its class's free list, through the same link.
  struct Record;
  struct Size_Class {
    std::size_t size;
    std::size_t index;  // position among the classes, in order of size
  };
  // Free blocks of one size class, the most recently freed first.
  struct Free_List {
    std::size_t size = 0;
    Record* first = nullptr;
  };

  Size_Class classify(std::size_t len) const;
  Free_List& free_list(const Size_Class& size_class);  // lock held
  static Record* allocate_block(std::size_t size);
  static void release_block(Record* record);
  // Live id table (lock held).
  Record* find(std::uint32_t id) const;
  void link(Record* record);
  void unlink(Record* record);
  // Takes a live record out of the id table into its free list (lock held). When the free
  // memory of its kind is full, returns it instead, out of the accounts, for the caller to
  // release once the lock is given up.
  Record* retire(Record* record);

  const std::uint32_t block_;
  const int factor_;
  mutable ACE_Thread_Mutex lock_;
  std::uint32_t id_counter_ = 0;      // guarded by lock_
  std::vector<Record*> buckets_;      // guarded by lock_; a power of two, at least live_ long
  std::vector<Free_List> classes_;    // guarded by lock_; by class index
  // Classes beyond the indexed ones (only a pool without growth between classes has them).
  std::map<std::size_t, Free_List> rare_classes_;  // guarded by lock_; by size
  std::size_t live_ = 0;              // guarded by lock_
  std::size_t total_ = 0;             // guarded by lock_
  std::size_t free_ = 0;              // guarded by lock_
  std::size_t free_large_ = 0;        // guarded by lock_
};

}  // namespace teq
