// Buffer: the process-wide pool of message blocks, in size classes, reused by class and
// named by 32-bit ids that double as message numbers. The pool keeps only a bounded amount
// of free memory for reuse; a freed block beyond that goes back to the system at once.
#pragma once

#include <ace/Thread_Mutex.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

namespace teq {

// All operations take the pool's lock; any thread.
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

  // Id (never 0) of a live block of at least len + 1 bytes, reusing a free block of the
  // same size class when there is one.
  std::uint32_t create(std::size_t len);
  // Frees a live block for reuse, or releases it when the free memory of its kind would
  // exceed MAX_FREE_SMALL / MAX_FREE_LARGE; an unknown id is harmless.
  void remove(std::uint32_t id);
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
  struct Record {
    std::uint32_t id;  // 0 = free
    std::size_t length;
    std::size_t size;
    char* pointer;
  };
  using Records = std::list<Record>;

  static char* allocate_block(std::size_t size);
  static void release_block(char* pointer, std::size_t size);
  // Releases a free record (lock held); returns the position after it.
  Records::iterator release(Records::iterator record);

  const std::uint32_t block_;
  const int factor_;
  mutable ACE_Thread_Mutex lock_;
  std::uint32_t id_counter_ = 0;                   // guarded by lock_
  Records blocks_;                                 // guarded by lock_
  std::map<std::uint32_t, Records::iterator> index_;  // guarded by lock_
  std::size_t total_ = 0;                          // guarded by lock_
  std::size_t free_ = 0;                           // guarded by lock_
  std::size_t free_large_ = 0;                     // guarded by lock_
};

}  // namespace teq
