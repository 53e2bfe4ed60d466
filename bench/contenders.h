// The contenders measured side by side: TEQ as the station sets it up, raw
// TCP and ZeroMQ. Each has its server (echoing, or counting) on a thread of
// its own in this process and its client in the thread that measures, on
// the loopback interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/stats.h"

namespace bench {

// Largest body a contender is asked to carry.
inline constexpr std::size_t kMaxBody = 1u << 20;

// kMaxBody bytes of letters: what requests and streamed messages carry.
std::vector<char> Payload();

// Request/reply: the client sends a request of some body size; the server
// answers it with a reply of the same size (the request's bytes).
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // The contender's short name in the output ("teq", "raw", "zmq").
  virtual const char* name() const = 0;
  // One request of body bytes (at most kMaxBody) and its whole reply. false
  // when either failed or the reply was not the request's size; error() says
  // what happened. The thread that made the contender.
  virtual bool RoundTrip(std::size_t body) = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// One-way streaming: the client writes messages as fast as it is let; the
// server counts them.
class Streamer {
 public:
  virtual ~Streamer() = default;
  virtual const char* name() const = 0;
  // Sends count messages of body bytes and waits (bounded) until the server
  // has counted the last. *last is when it did. false on a failure or when
  // the last did not arrive in time (error() says which). The making thread.
  virtual bool Stream(std::size_t body, std::uint64_t count, Clock::time_point* last) = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Counts arrivals on a server's receiving thread and tells the sender when
// the last message of a round has arrived. Arrived() from one receiving
// thread; Expect and WaitLast from the sending thread.
class ArrivalCounter {
 public:
  // The next count arrivals form a round. Before the round's first send.
  void Expect(std::uint64_t count);
  // One message arrived; the round's last one stamps the time and wakes the
  // sender. Lock-free but for that last one.
  void Arrived();
  // Waits up to timeout for the round's last arrival; its time in *last.
  bool WaitLast(Clock::duration timeout, Clock::time_point* last);
  // Arrivals of the current round so far.
  std::uint64_t arrived() const { return arrived_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> arrived_{0};
  std::atomic<std::uint64_t> target_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  bool last_came_ = false;        // guarded by mutex_
  Clock::time_point last_at_{};   // guarded by mutex_
};

// Longest a streaming round may take before the contender is called failed.
inline constexpr auto kStreamRoundLimit = std::chrono::seconds(300);

// Each returns null with *error set when its servers or clients could not be
// set up.
std::unique_ptr<RoundTripper> MakeTeqRoundTripper(std::string* error);
std::unique_ptr<RoundTripper> MakeRawRoundTripper(std::string* error);
std::unique_ptr<RoundTripper> MakeZmqRoundTripper(std::string* error);
std::unique_ptr<Streamer> MakeTeqStreamer(std::string* error);
std::unique_ptr<Streamer> MakeRawStreamer(std::string* error);
std::unique_ptr<Streamer> MakeZmqStreamer(std::string* error);

}  // namespace bench
