/*
 * Turns round-trip durations into nearest-rank percentiles in microseconds, and streamed totals
 * into rates. Summarize sorts one copy of the samples and takes every percentile from it. The rate
 * helpers return 0 instead of dividing by zero.
 */
#include "bench/stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

std::vector<std::int64_t> Samples::Sorted() const {
  std::vector<std::int64_t> sorted = ns_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::int64_t Percentile(const std::vector<std::int64_t>& ascending, double q) {
  if (ascending.empty()) return 0;
  const double n = static_cast<double>(ascending.size());
  // Rank ceil(q * n), 1-based; the small epsilon keeps 0.99 * 100 at 99
  // despite binary fractions.
  double rank = std::ceil(q * n - 1e-9);
  // Clamping keeps the index in range for q at or below 0, or above 1.
  if (rank < 1) rank = 1;
  if (rank > n) rank = n;
  return ascending[static_cast<std::size_t>(rank) - 1];
}

RoundTripSummary Summarize(const Samples& samples) {
  const std::vector<std::int64_t> sorted = samples.Sorted();
  RoundTripSummary s;
  s.n = sorted.size();
  if (sorted.empty()) return s;
  auto us = [](std::int64_t ns) { return static_cast<double>(ns) / 1000.0; };
  s.median_us = us(Percentile(sorted, 0.5));
  s.p90_us = us(Percentile(sorted, 0.9));
  s.p99_us = us(Percentile(sorted, 0.99));
  s.p999_us = us(Percentile(sorted, 0.999));
  // The maximum is the last sorted value, not a percentile.
  s.max_us = us(sorted.back());
  return s;
}

double StreamTotal::MessagesPerSecond() const {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(messages) / seconds : 0;
}

double StreamTotal::MegabytesPerSecond() const {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(body_bytes) / seconds / 1e6 : 0;
}

double StreamTotal::NanosecondsPerMessage() const {
  if (messages == 0) return 0;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         static_cast<double>(messages);
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace bench
