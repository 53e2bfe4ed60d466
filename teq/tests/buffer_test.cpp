/*
 * Tests the Buffer pool. It checks size classes derived from a base block and factor, and ids that
 * are never 0 and never repeat a live id after the counter wraps. It checks reuse of freed memory
 * only within its own class, clear(), the bounds on how much free memory is kept, and concurrent
 * create/remove. stamp and stamped write and verify an id-derived byte pattern to show that live
 * blocks never share memory.
 */
#include "teq/buffer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace teq {
namespace {

TEST(Buffer, SizeClasses) {
  struct Case {
    std::size_t len;
    std::size_t size;
  };
  // Each class is strictly larger than the length. 255 maps to 256 but 256 maps to 512, and 767
  // maps to 768. Above 1024 the class doubles: 1024 maps to 2048 and 4096 to 8192.
  const Case cases[] = {{0, 256},     {255, 256},   {256, 512},   {767, 768},   {1023, 1024},
                        {1024, 2048}, {4095, 4096}, {4096, 8192}, {16383, 16384}, {16384, 32768}};
  Buffer pool(256, 4);
  // Arguments of 0, 0 must give the same classes as 256, 4.
  Buffer defaults(0, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(pool._getSize(c.len), c.size) << c.len;
    EXPECT_EQ(defaults._getSize(c.len), c.size) << c.len;
  }
}

TEST(Buffer, ReuseByClassWithFreshIds) {
  // Captures the pool's trace text so the reuse message can be checked.
  test::Trace_Capture trace(2);
  Buffer pool(256, 4);
  std::uint32_t first = pool.create(40);
  char* memory = pool.getPointer(first);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(pool.length(first), 40u);
  pool.remove(first);
  // A 40-byte block falls in the 256 class, so freeing it leaves 256 free bytes.
  EXPECT_EQ(pool.free_bytes(), 256u);
  EXPECT_FALSE(pool.exists(first));
  EXPECT_EQ(pool.getPointer(first), nullptr);
  EXPECT_EQ(pool.length(first), 0u);
  // Removing an id that is already gone is expected to do nothing.
  pool.remove(first);  // harmless

  // 100 bytes is also in the 256 class, so it reuses the same memory under a new id. Free bytes
  // drop to 0 and the total stays 256.
  std::uint32_t second = pool.create(100);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool.getPointer(second), memory);
  EXPECT_EQ(pool.free_bytes(), 0u);
  EXPECT_EQ(pool.total(), 256u);
  EXPECT_NE(trace.text().find("( REUSED )"), std::string::npos);
  pool.remove(second);
}

TEST(Buffer, IdsSkipZeroAndLiveIdsAfterWrap) {
  Buffer pool(256, 4);
  // The next id is 0xFFFFFFFF. The one after wraps, skips 0 and gives 1. After the reset,
  // 0xFFFFFFFF and 1 are still live, so the third create gets 2.
  pool.set_id_counter(0xFFFFFFFEu);
  std::uint32_t a = pool.create(1);
  EXPECT_EQ(a, 0xFFFFFFFFu);
  std::uint32_t b = pool.create(1);
  EXPECT_EQ(b, 1u);  // 0 is skipped
  pool.set_id_counter(0xFFFFFFFEu);
  std::uint32_t c = pool.create(1);
  EXPECT_EQ(c, 2u);  // 0xFFFFFFFF and 1 are live
  for (std::uint32_t id : {a, b, c}) pool.remove(id);
}

TEST(Buffer, ClearReleasesFreeBlocksUntilMaxIsReached) {
  Buffer pool(256, 4);
  std::uint32_t small = pool.create(10);
  // 300 bytes takes a 512 block and 10 bytes takes a 256 block, so 768 bytes are free after both
  // removes.
  std::uint32_t medium = pool.create(300);
  std::uint32_t kept = pool.create(10);
  pool.remove(small);
  pool.remove(medium);
  EXPECT_EQ(pool.free_bytes(), 256u + 512u);
  // Although 300 is less than 768, both free blocks are expected to go; only the live block's 256
  // bytes stay in total.
  pool.clear(300);  // stops only once the remaining max reaches 0 after a release
  EXPECT_EQ(pool.free_bytes(), 0u);
  EXPECT_EQ(pool.total(), 256u);
  EXPECT_TRUE(pool.exists(kept));
  pool.remove(kept);
  // With nothing live, clear() with no argument returns every byte.
  pool.clear();
  EXPECT_EQ(pool.total(), 0u);
}

TEST(Buffer, DestroyingWithLiveBlocksIsReported) {
  test::Trace_Capture trace(0);
  {
    Buffer pool(256, 4);
    // The block is deliberately left live when the pool is destroyed, so the report appears in the
    // trace.
    pool.create(5);
  }
  EXPECT_NE(trace.text().find("There are still some buffers used"), std::string::npos);
}

// Fills a block with a pattern of its id, so that two live blocks sharing memory, or the pool
// writing into a live block, show up as a wrong byte.
void stamp(char* memory, std::size_t len, std::uint32_t id) {
  // Example: for id 2 the bytes run 62, 63, 64, and so on, wrapping at 256.
  for (std::size_t i = 0; i < len; ++i) memory[i] = static_cast<char>((id * 31 + i) & 0xFF);
}
bool stamped(const char* memory, std::size_t len, std::uint32_t id) {
  for (std::size_t i = 0; i < len; ++i)
    if (memory[i] != static_cast<char>((id * 31 + i) & 0xFF)) return false;
  return true;
}

TEST(Buffer, FreedBlocksServeOnlyTheirOwnClass) {
  struct Case {
    std::uint32_t block;
    int factor;
  };
  // Pools with growth between classes, and without (a class per base size).
  const Case cases[] = {{256, 4}, {0, 0}, {100, 3}, {256, 1}, {64, 1}};
  const std::size_t lens[] = {0,     1,      255,    256,    700,     1023,   1024,
                              3000,  5000,   20000,  65535,  65536,   70000,  200000,
                              Buffer::LARGE_BLOCK - 1,  Buffer::LARGE_BLOCK, 300000};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.factor));
    Buffer pool(c.block, c.factor);
    std::map<std::size_t, char*> freed;  // by size class
    std::vector<Buffer::Block> blocks;
    for (std::size_t len : lens) {
      // Only the first length in each class is created, so each class ends up with exactly one
      // free block at a known address.
      if (freed.count(pool._getSize(len)) != 0) continue;  // one free block per class
      Buffer::Block b = pool.create_block(len);
      blocks.push_back(b);
      freed.emplace(pool._getSize(len), b.pointer);
    }
    for (const Buffer::Block& b : blocks) pool.remove(b);
    for (std::size_t len : lens) {
      Buffer::Block b = pool.create_block(len);
      // Any length must get back its own class's freed block, never a block from another class.
      EXPECT_EQ(b.pointer, freed[pool._getSize(len)]) << len;
      // Writing len + 1 bytes relies on each class being larger than len, so length 0 still writes
      // one byte.
      stamp(b.pointer, len + 1, b.id);  // the whole class is usable
      pool.remove(b);
    }
    EXPECT_EQ(pool.live_blocks(), 0u);
    pool.clear();
    EXPECT_EQ(pool.total(), 0u);
  }
}

TEST(Buffer, ManyLiveBlocksAcrossClassesKeepTheirIdsAndMemory) {
  // Starts near the wrap-around so that ids wrap while blocks are live; several hundred live
  // blocks make the pool grow its id table while it holds them.
  Buffer pool(256, 4);
  // The counter starts 701 below the maximum, so ids wrap while hundreds of blocks are live.
  pool.set_id_counter(0xFFFFFFFFu - 700);
  std::mt19937 random(7);
  const std::size_t lens[] = {10, 300, 900, 3000, 17000, 70000, Buffer::LARGE_BLOCK + 5};
  struct Live {
    Buffer::Block block;
    std::size_t len;
  };
  std::map<std::uint32_t, Live> live;
  for (int round = 0; round < 20000; ++round) {
    // The live set is kept at 50 or more and grows toward 900 with two-in-three odds.
    const bool grow = live.size() < 50 || (live.size() < 900 && random() % 3 != 0);
    if (grow) {
      // In the first 250 of every 500 rounds only the five smaller lengths are used; both large
      // ones join in the second half.
      std::size_t len = lens[random() % (round % 500 < 250 ? 5 : 7)];
      Buffer::Block b = pool.create_block(len);
      ASSERT_NE(b.id, 0u);
      // emplace fails if the pool hands out an id that is still live.
      ASSERT_TRUE(live.emplace(b.id, Live{b, len}).second) << "id " << b.id << " given twice";
      stamp(b.pointer, len, b.id);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      const Live& l = it->second;
      // Before a block is removed, its pattern must be intact, or another block or the pool wrote
      // into it.
      ASSERT_TRUE(stamped(l.block.pointer, l.len, l.block.id)) << "id " << l.block.id;
      // Removal alternates at random between the block form and the id form.
      if (random() % 2 == 0)
        pool.remove(l.block);
      else
        pool.remove(l.block.id);
      EXPECT_FALSE(pool.exists(l.block.id));
      live.erase(it);
    }
  }
  EXPECT_EQ(pool.live_blocks(), live.size());
  for (const auto& [id, l] : live) {
    EXPECT_EQ(pool.getPointer(id), l.block.pointer);
    EXPECT_EQ(pool.length(id), l.len);
    EXPECT_TRUE(stamped(l.block.pointer, l.len, id)) << "id " << id;
    pool.remove(l.block);
    pool.remove(l.block.id);  // already gone: harmless
  }
  EXPECT_EQ(pool.live_blocks(), 0u);
  // Once every block is removed, all memory the pool still holds must be free memory.
  EXPECT_EQ(pool.total(), pool.free_bytes());
}

TEST(Buffer, ThreadsCreatingAndRemovingGetDistinctLiveBlocks) {
  Buffer pool(256, 4);
  // Each iteration creates three blocks per thread, so 2 × 3000 × 3 = 18000 creates pass the wrap
  // 5000 ids in.
  pool.set_id_counter(0xFFFFFFFFu - 5000);  // the wrap-around passes under contention
  constexpr int THREADS = 2;
  constexpr int KEPT = 3000;
  std::vector<std::vector<Buffer::Block>> kept(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&pool, &kept, t] {
      for (int i = 0; i < KEPT; ++i) {
        // Each kept block comes between short-lived ones of other classes.
        for (std::size_t len : {std::size_t{50}, std::size_t{2000}}) {
          Buffer::Block passing = pool.create_block(len);
          stamp(passing.pointer, len, passing.id);
          pool.remove(passing);
        }
        Buffer::Block b = pool.create_block(100);
        stamp(b.pointer, 100, b.id);
        kept[t].push_back(b);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::uint32_t> ids;
  std::set<char*> pointers;
  for (const auto& blocks : kept) {
    for (const Buffer::Block& b : blocks) {
      EXPECT_TRUE(ids.insert(b.id).second) << "id " << b.id << " live twice";
      // No two kept blocks may share an address.
      EXPECT_TRUE(pointers.insert(b.pointer).second);
      EXPECT_TRUE(stamped(b.pointer, 100, b.id)) << "id " << b.id;
    }
  }
  EXPECT_EQ(ids.count(0), 0u);
  // 2 threads × 3000 kept blocks gives 6000 live blocks.
  EXPECT_EQ(pool.live_blocks(), std::size_t{THREADS * KEPT});
  for (const auto& blocks : kept)
    for (const Buffer::Block& b : blocks) pool.remove(b);
  EXPECT_EQ(pool.live_blocks(), 0u);
}

constexpr std::size_t MiB = 1024 * 1024;

TEST(Buffer, FreeMemoryKeptIsBounded) {
  struct Case {
    const char* name;
    std::size_t len;
    int count;
  };
  // Sizes a peer can make the pool hold: whole large bodies, bodies just above the large
  // size, and many small ones.
  const Case cases[] = {{"16 MiB bodies", 16 * MiB, 12},
                        {"just large", Buffer::LARGE_BLOCK, 64},
                        {"1 MiB bodies", MiB, 40},
                        {"small", 3000, 8000},
                        {"just small", Buffer::LARGE_BLOCK / 2, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer pool(256, 4);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < c.count; ++i) ids.push_back(pool.create(c.len));
    for (std::uint32_t id : ids) pool.remove(id);
    EXPECT_EQ(pool.live_blocks(), 0u);
    // The kept free memory is bounded separately: MAX_FREE_LARGE for large blocks and
    // MAX_FREE_SMALL for the rest.
    EXPECT_LE(pool.free_large_bytes(), Buffer::MAX_FREE_LARGE);
    EXPECT_LE(pool.free_bytes() - pool.free_large_bytes(), Buffer::MAX_FREE_SMALL);
    // What is not kept free was given back, not merely forgotten.
    EXPECT_EQ(pool.total(), pool.free_bytes());
  }
}

TEST(Buffer, SteadyStreamsStillReuseTheirBlocks) {
  // Covers a small, a mid-sized and a 1 MiB length; each must get its freed block back.
  for (std::size_t len : {std::size_t{40}, std::size_t{100000}, MiB}) {
    SCOPED_TRACE(len);
    Buffer pool(256, 4);
    std::uint32_t first = pool.create(len);
    char* memory = pool.getPointer(first);
    pool.remove(first);
    std::uint32_t again = pool.create(len);
    EXPECT_EQ(pool.getPointer(again), memory);
    EXPECT_EQ(pool.free_bytes(), 0u);
    pool.remove(again);
  }
}

TEST(Buffer, ResidentMemoryReturnsAfterLargeBlocksAreFreed) {
  Buffer pool(256, 4);
  const std::size_t before = test::resident_bytes();
  // A zero reading would make the comparisons below meaningless.
  ASSERT_NE(before, 0u);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 12; ++i) {
    std::uint32_t id = pool.create(16 * MiB);
    // memset touches every page so the memory is actually resident.
    std::memset(pool.getPointer(id), 'x', 16 * MiB);
    ids.push_back(id);
  }
  // 12 × 16 MiB is 192 MiB written, so resident size should rise by more than 150 MiB.
  EXPECT_GT(test::resident_bytes(), before + 150 * MiB);
  for (std::uint32_t id : ids) pool.remove(id);
  // After the removes, resident size must fall back to within 10 MiB of the start.
  EXPECT_LT(test::resident_bytes(), before + 10 * MiB);
}

}  // namespace
}  // namespace teq
