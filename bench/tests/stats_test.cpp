// The figures the harness reports: nearest-rank percentiles, the summary in
// microseconds, streaming rates and ratios.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "bench/stats.h"

namespace bench {
namespace {

// Builds the values 1 through n in ascending order, so in OneTo(n) the value at rank k is k
// itself.
std::vector<std::int64_t> OneTo(int n) {
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 1);
  return values;
}

// Each expectation is the value at rank ceil(q·n) of the sorted values: 0.999 of 100 gives
// ceil(99.9) = 100, 0.99 of 50 gives ceil(49.5) = 50, and an empty set expects 0.
TEST(BenchStatsTest, PercentilesAreNearestRank) {
  struct Case {
    std::vector<std::int64_t> values;
    double q;
    std::int64_t expected;
  } cases[] = {
      {{}, 0.5, 0},
      {{7}, 0.5, 7},
      {{7}, 0.999, 7},
      {{1, 2}, 0.5, 1},  // the lower middle value
      {{1, 2, 3}, 0.5, 2},
      {OneTo(100), 0.5, 50},
      {OneTo(100), 0.9, 90},
      {OneTo(100), 0.99, 99},  // exactly 99 of 100 at or below
      {OneTo(100), 0.999, 100},
      {OneTo(1000), 0.999, 999},
      {OneTo(10000), 0.99, 9900},
      {OneTo(10000), 0.999, 9990},
      {OneTo(50), 0.99, 50},  // few samples: the largest
      {OneTo(10), 1.0, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Percentile(c.values, c.q), c.expected) << c.values.size() << " values, q " << c.q;
}

TEST(BenchStatsTest, SummaryIsInMicrosecondsOverEverySample) {
  Samples samples;
  // 1 µs .. 1000 µs, added out of order as rounds would add them.
  for (int i = 1000; i >= 1; --i) samples.Add(std::chrono::microseconds(i));
  Samples more;
  more.Add(std::chrono::microseconds(5000));
  samples.Merge(more);
  // With 1001 samples the ranks are ceil(500.5) = 501, ceil(900.9) = 901, ceil(990.99) = 991 and
  // ceil(999.999) = 1000, so the merged 5000 shows only as the maximum.
  const RoundTripSummary s = Summarize(samples);
  EXPECT_EQ(s.n, 1001u);
  EXPECT_DOUBLE_EQ(s.median_us, 501.0);
  EXPECT_DOUBLE_EQ(s.p90_us, 901.0);
  EXPECT_DOUBLE_EQ(s.p99_us, 991.0);
  EXPECT_DOUBLE_EQ(s.p999_us, 1000.0);
  EXPECT_DOUBLE_EQ(s.max_us, 5000.0);
  EXPECT_EQ(Summarize(Samples()).n, 0u);
}

TEST(BenchStatsTest, StreamRatesAreOfBodiesOverTheCountedTime) {
  StreamTotal t;
  t.messages = 1000000;
  t.body_bytes = 64000000;
  t.elapsed = std::chrono::seconds(2);
  // 1,000,000 bodies over 2 s give 500,000 per second, 64,000,000 bytes give 32 with a megabyte of
  // 10^6 bytes, and 2e9 ns over 1,000,000 messages give 2000.
  EXPECT_DOUBLE_EQ(t.MessagesPerSecond(), 500000.0);
  EXPECT_DOUBLE_EQ(t.MegabytesPerSecond(), 32.0);
  EXPECT_DOUBLE_EQ(t.NanosecondsPerMessage(), 2000.0);
  // With nothing counted, the rates are expected as 0 rather than a division by zero.
  const StreamTotal none;
  EXPECT_EQ(none.MessagesPerSecond(), 0.0);
  EXPECT_EQ(none.NanosecondsPerMessage(), 0.0);
}

TEST(BenchStatsTest, NoRatioWithoutADivisor) {
  EXPECT_DOUBLE_EQ(Ratio(3.0, 2.0), 1.5);
  EXPECT_EQ(Ratio(3.0, 0.0), 0.0);
}

}  // namespace
}  // namespace bench
