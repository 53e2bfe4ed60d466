// Round-trip samples and what is reported of them: nearest-rank percentiles
// over every sample of every round, and throughput of streamed messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Durations of one contender in one comparison, gathered over all its
// rounds. Not thread safe: one thread adds, or each thread keeps its own and
// they are merged afterwards.
class Samples {
 public:
  void Add(Clock::duration d) { ns_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }
  void Merge(const Samples& other) { ns_.insert(ns_.end(), other.ns_.begin(), other.ns_.end()); }
  std::size_t size() const { return ns_.size(); }
  bool empty() const { return ns_.empty(); }
  // The samples in nanoseconds, ascending.
  std::vector<std::int64_t> Sorted() const;

 private:
  std::vector<std::int64_t> ns_;
};

// Nearest-rank percentile of ascending values: the smallest value that at
// least q of the values do not exceed (q in (0, 1]; q = 0.5 is the median
// as the lower middle value). 0 for no values.
std::int64_t Percentile(const std::vector<std::int64_t>& ascending, double q);

// What the tables show of one contender's round trips, in microseconds.
struct RoundTripSummary {
  std::size_t n = 0;
  double median_us = 0;
  double p90_us = 0;
  double p99_us = 0;
  double p999_us = 0;
  double max_us = 0;
};
RoundTripSummary Summarize(const Samples& samples);

// Messages streamed in some rounds and the time the receiver took to count
// them: from the sender's first write of a round to the receiver's count of
// that round's last message, added up over the rounds.
struct StreamTotal {
  std::uint64_t messages = 0;
  std::uint64_t body_bytes = 0;
  Clock::duration elapsed{};

  double MessagesPerSecond() const;
  // Body bytes only (no framing), in 10^6 bytes per second.
  double MegabytesPerSecond() const;
  // Nanoseconds per message; 0 when nothing was counted.
  double NanosecondsPerMessage() const;
};

// a / b, or 0 when b is 0 (a ratio that cannot be formed is shown as such).
double Ratio(double a, double b);

}  // namespace bench
