#include "teq/buffer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace teq {
namespace {

TEST(Buffer, SizeClasses) {
  struct Case {
    std::size_t len;
    std::size_t size;
  };
  const Case cases[] = {{0, 256},     {255, 256},   {256, 512},   {767, 768},   {1023, 1024},
                        {1024, 2048}, {4095, 4096}, {4096, 8192}, {16383, 16384}, {16384, 32768}};
  Buffer pool(256, 4);
  Buffer defaults(0, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(pool._getSize(c.len), c.size) << c.len;
    EXPECT_EQ(defaults._getSize(c.len), c.size) << c.len;
  }
}

TEST(Buffer, ReuseByClassWithFreshIds) {
  test::Trace_Capture trace(2);
  Buffer pool(256, 4);
  std::uint32_t first = pool.create(40);
  char* memory = pool.getPointer(first);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(pool.length(first), 40u);
  pool.remove(first);
  EXPECT_EQ(pool.free_bytes(), 256u);
  EXPECT_FALSE(pool.exists(first));
  EXPECT_EQ(pool.getPointer(first), nullptr);
  EXPECT_EQ(pool.length(first), 0u);
  pool.remove(first);  // harmless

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
  std::uint32_t medium = pool.create(300);
  std::uint32_t kept = pool.create(10);
  pool.remove(small);
  pool.remove(medium);
  EXPECT_EQ(pool.free_bytes(), 256u + 512u);
  pool.clear(300);  // stops only once the remaining max reaches 0 after a release
  EXPECT_EQ(pool.free_bytes(), 0u);
  EXPECT_EQ(pool.total(), 256u);
  EXPECT_TRUE(pool.exists(kept));
  pool.remove(kept);
  pool.clear();
  EXPECT_EQ(pool.total(), 0u);
}

TEST(Buffer, DestroyingWithLiveBlocksIsReported) {
  test::Trace_Capture trace(0);
  {
    Buffer pool(256, 4);
    pool.create(5);
  }
  EXPECT_NE(trace.text().find("There are still some buffers used"), std::string::npos);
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
    EXPECT_LE(pool.free_large_bytes(), Buffer::MAX_FREE_LARGE);
    EXPECT_LE(pool.free_bytes() - pool.free_large_bytes(), Buffer::MAX_FREE_SMALL);
    // What is not kept free was given back, not merely forgotten.
    EXPECT_EQ(pool.total(), pool.free_bytes());
  }
}

TEST(Buffer, SteadyStreamsStillReuseTheirBlocks) {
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
  ASSERT_NE(before, 0u);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 12; ++i) {
    std::uint32_t id = pool.create(16 * MiB);
    std::memset(pool.getPointer(id), 'x', 16 * MiB);
    ids.push_back(id);
  }
  EXPECT_GT(test::resident_bytes(), before + 150 * MiB);
  for (std::uint32_t id : ids) pool.remove(id);
  EXPECT_LT(test::resident_bytes(), before + 10 * MiB);
}

}  // namespace
}  // namespace teq
