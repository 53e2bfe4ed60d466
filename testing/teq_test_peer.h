// A TEQ peer for tests: connects to a port of this host, sends string
// messages and collects the string messages it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "teq/callback.h"
#include "teq/ipc_message.h"
#include "teq/sock_connector.h"

class TestPeer {
 public:
  struct Received {
    std::string text;
    std::uint32_t reply_no;
  };

  // reading: start a receiver thread (a peer without one never reads).
  explicit TestPeer(int port, bool reading = true) : connector_(port, "localhost", 0.1) {
    connector_.insert_cb(0, teq::Call_Mem_Fun_ID<TestPeer>(this, &TestPeer::OnMessage));
    if (reading) connector_.start_recver(0.2);
  }

  // Sends text; returns the send result and the message number through no.
  int Send(const std::string& text, std::uint32_t* no = nullptr) {
    teq::String_Message message(text);
    if (no != nullptr) *no = message.no();
    return connector_.send_now(message, 2.0);
  }

  // Waits until count string messages have arrived (bounded). true when they have.
  bool WaitFor(std::size_t count, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return received_.size() >= count; });
  }

  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  teq::SOCK_Auto_Connector& connector() { return connector_; }

 private:
  void OnMessage(teq::IPC_Message message) {
    if (message.id() != teq::STRING_MESSAGE_ID) return;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({teq::String_Message(message).text(), message.reply_no()});
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;  // guarded by mutex_
  // Last, so that it is destroyed first: its receiver thread calls OnMessage,
  // which must never find the members above gone.
  teq::SOCK_Auto_Connector connector_;
};
