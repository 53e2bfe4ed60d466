// Ref_Counter and Message: the shared, reference-counted body behind every IPC_Message.
#pragma once

#include "teq/general.h"

#include <atomic>
#include <cstdint>

namespace teq {

// A body starts with count 1; the down() that leaves the count at 0 or below destroys it.
// up() and down() are safe from any thread.
class Ref_Counter {
 public:
  Ref_Counter() = default;
  virtual ~Ref_Counter();
  Ref_Counter(const Ref_Counter&) = delete;
  Ref_Counter& operator=(const Ref_Counter&) = delete;

  void up();
  void down();
  int count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::int32_t> count_{1};
};

// Fields are written before the body is shared; afterwards only the count changes (and the
// connection id of a message being dispatched by the connection that received it).
class Message : public Ref_Counter {
 public:
  Message() = default;
  // Returns the block (if any) to the pool.
  ~Message() override;

  // Gives the body a fresh pool block for len body bytes (header area in front), dropping
  // the old one.
  void allocate(std::size_t len);
  // As allocate(len), but the block holds only the first room body bytes (room <= len): a
  // body being received grows with what has arrived, through widen().
  void allocate_first(std::size_t len, std::size_t room);
  // Moves the body into a block for room bytes (at most length), keeping the first kept.
  void widen(std::size_t room, std::size_t kept);

  PRIORITY priority = PRIORITY_DEFAULT;
  std::int32_t id = 0;
  std::uint32_t length = 0;
  std::uint32_t no = 0;         // pool block id; 0 = no block
  std::uint32_t remote_no = 0;
  std::uint32_t reply_no = 0;
  std::uint32_t connection = 0;
  std::uint32_t room = 0;       // body bytes the block holds (length once complete)
  char* block = nullptr;        // start of the block (header area), null without one
};

}  // namespace teq
