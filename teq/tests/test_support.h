// Helpers of the TEQ tests: a trace capture and a recorder of dispatched messages.
#pragma once

#include "teq/callback.h"
#include "teq/debug.h"
#include "teq/ipc_message.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace teq::test {

// Sends the trace output into a string for the lifetime of the object (threshold as given).
class Trace_Capture {
 public:
  explicit Trace_Capture(int level) : level_(level) { set_debug(level, streams_[0], false, false); }
  ~Trace_Capture() { set_debug(0, std::cout, false, false); }
  // Everything traced so far. Library threads may be tracing meanwhile: new lines go to the
  // other stream first, and once set_debug has returned nobody writes into the one read.
  std::string text() {
    std::ostringstream& written = streams_[active_];
    active_ ^= 1;
    streams_[active_].str("");
    set_debug(level_, streams_[active_], false, false);
    seen_ += written.str();
    return seen_;
  }

 private:
  const int level_;
  int active_ = 0;
  std::ostringstream streams_[2];
  std::string seen_;
};

// Records every message its callback sees; tests wait on it instead of sleeping.
class Recorder {
 public:
  void on_message(IPC_Message msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(msg);
    if (hook_) hook_(msg);
    changed_.notify_all();
  }

  // Waits up to seconds until pred(messages) holds; returns whether it did.
  bool wait_for(const std::function<bool(const std::vector<IPC_Message>&)>& pred,
                double seconds = 5.0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return pred(messages_); });
  }
  // Waits until a message with id has been seen (count times).
  bool wait_id(int id, double seconds = 5.0, int count = 1) {
    return wait_for(
        [&](const std::vector<IPC_Message>& m) {
          int n = 0;
          for (const auto& x : m) n += x.id() == id;
          return n >= count;
        },
        seconds);
  }
  std::vector<int> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> out;
    for (const auto& m : messages_) out.push_back(m.id());
    return out;
  }
  std::vector<IPC_Message> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Forgets the messages seen so far (and the bodies they keep).
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }
  // Called under the recorder's lock for every message (set before traffic starts).
  void set_hook(std::function<void(const IPC_Message&)> hook) { hook_ = std::move(hook); }

  Call_Mem_Fun_ID<Recorder> callback() { return Call_Mem_Fun_ID<Recorder>(this, &Recorder::on_message); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<IPC_Message> messages_;
  std::function<void(const IPC_Message&)> hook_;
};

// The bytes a message takes on the wire: its 32-byte header, then its body.
inline std::string wire_image(const IPC_Message& m) {
  unsigned char head[IPC_HEADER_SIZE];
  m.write_header(head);
  std::string out(reinterpret_cast<char*>(head), IPC_HEADER_SIZE);
  if (m.data() != nullptr) out.append(m.data(), m.length());
  return out;
}

// Resident memory of this process in bytes (VmRSS of /proc/self/status), 0 if unknown.
inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace teq::test
