// IPC_Connection over an in-memory link whose failures the test decides.
#include "teq/connection_messages.h"
#include "teq/ipc_connection.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace teq {
namespace {

using test::Recorder;
using test::Trace_Capture;

using test::wire_image;

// A link that reconnects on demand: every reconnection runs the real handshake against the
// bytes the test queued.
class Fake_Link : public IPC_Connection {
 public:
  explicit Fake_Link(const Processor& p) : IPC_Connection(p) {}
  ~Fake_Link() override { finish(); }

  void feed(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  // Bytes the peer of the next link sends (a reconnection starts with a fresh stream).
  void next_link(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    links_.push_back(bytes);
  }
  void fail_next_send() { std::lock_guard<std::mutex> lock(mutex_); send_failures_ = 1; }
  void fail_next_recv() { std::lock_guard<std::mutex> lock(mutex_); recv_failures_ = 1; }
  // The next send waits until release_send() before it reports the link broken.
  void hold_next_send() { std::lock_guard<std::mutex> lock(mutex_); send_held_ = true; }
  void release_send() {
    std::lock_guard<std::mutex> lock(mutex_);
    send_held_ = false;
    released_.notify_all();
  }
  bool send_waiting() { std::lock_guard<std::mutex> lock(mutex_); return send_waiting_; }
  // The state lock, as a thread busy with a reconnection holds it.
  void lock_state() { state_lock_.acquire(); }
  void unlock_state() { state_lock_.release(); }
  std::string written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  int reconnects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reconnects_;
  }

  int send_buf(const void* buf, std::size_t len, double) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (send_held_) {
      send_waiting_ = true;
      released_.wait(lock, [this] { return !send_held_; });
      send_waiting_ = false;
      return RESULT_BROKEN;
    }
    if (send_failures_ > 0) {
      --send_failures_;
      return RESULT_BROKEN;
    }
    written_.append(static_cast<const char*>(buf), len);
    return RESULT_OK;
  }
  int recv_buf(void* buf, std::size_t len, double) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recv_failures_ > 0) {
      --recv_failures_;
      return RESULT_BROKEN;
    }
    if (input_.size() < len) return RESULT_TIMEOUT;
    std::copy(input_.begin(), input_.begin() + static_cast<long>(len), static_cast<char*>(buf));
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(len));
    return RESULT_OK;
  }

 protected:
  int reconnect(double) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reconnects_;
      if (links_.empty()) return RESULT_TIMEOUT;
      input_.assign(links_.front().begin(), links_.front().end());
      links_.pop_front();
    }
    link_attached();
    return start() ? RESULT_OK : RESULT_TIMEOUT;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool send_held_ = false;
  bool send_waiting_ = false;
  std::deque<char> input_;
  std::deque<std::string> links_;
  std::string written_;
  int send_failures_ = 0;
  int recv_failures_ = 0;
  int reconnects_ = 0;
};

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(Connection, ReconnectionInsideBrokenIsNotTakenAsWritten) {
  Recorder events;
  Processor p;
  p.insert_cb(0, events.callback());
  Fake_Link link(p);
  link.next_link(wire_image(Conn_Info_Msg()));
  ASSERT_EQ(link.check(0.1), RESULT_OK);
  EXPECT_EQ(events.ids(), (std::vector<int>{CONN_START_ID}));

  String_Message msg("precious");
  link.fail_next_send();
  link.next_link(wire_image(Conn_Info_Msg()));  // the peer answers the reconnection's handshake
  // Broken, reconnected at once: the message was not written, and the caller is told so.
  EXPECT_EQ(link.send_now(msg, 0.1), RESULT_TIMEOUT);
  EXPECT_EQ(count_of(link.written(), wire_image(msg)), 0u);
  EXPECT_EQ(events.ids(), (std::vector<int>{CONN_START_ID, CONN_BROKEN_ID, CONN_RECONNECTED_ID}));
  EXPECT_EQ(link.info().reconnected, 1u);

  // The sender thread keeps such a message and writes it exactly once.
  link.start_sender(5, 0.2);
  link.fail_next_send();
  link.next_link(wire_image(Conn_Info_Msg()));
  EXPECT_EQ(link.send(msg, 0.1), RESULT_QUEUED);
  ASSERT_TRUE(events.wait_id(CONN_RECONNECTED_ID, 5.0, 2));
  for (int i = 0; i < 500 && count_of(link.written(), wire_image(msg)) == 0; ++i)
    thread_util::Thread::sleep(0.01);
  EXPECT_EQ(count_of(link.written(), wire_image(msg)), 1u);
  link.stop();
  link.stop();
  EXPECT_EQ(events.ids().back(), CONN_STOP_ID);
  int stops = 0;
  for (int id : events.ids()) stops += id == CONN_STOP_ID;
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(link.send(msg, 0.1), RESULT_STOPPED);
}

TEST(Connection, ReceiverDispatchesNothingStaleAfterABreak) {
  Recorder events;
  Processor p;
  p.insert_cb(0, events.callback());
  Fake_Link link(p);
  link.next_link(wire_image(Conn_Info_Msg()));
  ASSERT_EQ(link.check(0.1), RESULT_OK);

  String_Message first("first");
  link.feed(wire_image(first));
  IPC_Message got;
  ASSERT_EQ(link.recv_now(got, 0.1), RESULT_OK);
  EXPECT_EQ(String_Message(got).text(), "first");

  link.fail_next_recv();
  link.next_link(wire_image(Conn_Info_Msg()));
  IPC_Message target = got;
  EXPECT_EQ(link.recv_now(target, 0.1), RESULT_TIMEOUT);  // reconnected, nothing read
  EXPECT_TRUE(target.same_body(got));

  // Through the receiver thread: the break and the reconnection come between the two
  // messages, and "first" is never delivered twice.
  link.fail_next_recv();
  link.next_link(wire_image(Conn_Info_Msg()));
  link.start_recver(0.05);
  ASSERT_TRUE(events.wait_id(CONN_RECONNECTED_ID, 5.0, 2));
  link.feed(wire_image(String_Message("second")));
  ASSERT_TRUE(events.wait_id(STRING_MESSAGE_ID));
  std::vector<std::string> texts;
  for (const IPC_Message& m : events.messages())
    if (m.id() == STRING_MESSAGE_ID) texts.push_back(String_Message(m).text());
  EXPECT_EQ(texts, (std::vector<std::string>{"second"}));
}

TEST(Connection, BadHeaderBreaksTheLinkInsteadOfReadingOn) {
  Recorder events;
  Processor p;
  p.insert_cb(0, events.callback());
  Fake_Link link(p);
  link.next_link(wire_image(Conn_Info_Msg()));
  ASSERT_EQ(link.check(0.1), RESULT_OK);

  std::string bad = wire_image(String_Message("x"));
  bad[0] = 0x11;  // wrong magic
  link.feed(bad);
  link.next_link(wire_image(Conn_Info_Msg()));
  IPC_Message got;
  EXPECT_EQ(link.recv_now(got, 0.1), RESULT_BAD_HEADER);
  EXPECT_FALSE(got.valid());
  EXPECT_EQ(link.reconnects(), 2);  // the first connect and the one after the bad header
  EXPECT_EQ(events.ids(), (std::vector<int>{CONN_START_ID, CONN_BROKEN_ID, CONN_RECONNECTED_ID}));
}

TEST(Connection, NotificationIdsFromThePeerAreDroppedAndChangeNothing) {
  Recorder events;
  Processor p;
  p.insert_cb(0, events.callback());
  Fake_Link link(p);
  link.next_link(wire_image(Conn_Info_Msg()));
  ASSERT_EQ(link.check(0.1), RESULT_OK);
  link.start_recver(0.05);

  Trace_Capture trace(0);
  for (int id : {CONN_START_ID, CONN_STOP_ID, CONN_BROKEN_ID, CONN_RECONNECTED_ID}) {
    IPC_Message forged(id, 4, PRIORITY_HIGH);
    std::memcpy(forged.data(), "fake", 4);
    link.feed(wire_image(forged));
  }
  link.feed(wire_image(String_Message("after")));
  ASSERT_TRUE(events.wait_id(STRING_MESSAGE_ID));
  // Only the real START and the string: the link is as open as before.
  EXPECT_EQ(events.ids(), (std::vector<int>{CONN_START_ID, STRING_MESSAGE_ID}));
  EXPECT_TRUE(link.is_open());
  EXPECT_EQ(link.info().status, INFO_OPEN);
  for (int id : {CONN_START_ID, CONN_STOP_ID, CONN_BROKEN_ID, CONN_RECONNECTED_ID})
    EXPECT_NE(trace.text().find("Message ID=" + std::to_string(id) + " - No="), std::string::npos) << id;
  link.stop();
}

TEST(Connection, CheckOnABrokenLinkSaysStoppedNotTimeOut) {
  Recorder events;
  Processor p;
  p.insert_cb(0, events.callback());
  Fake_Link link(p);
  link.next_link(wire_image(Conn_Info_Msg()));
  ASSERT_EQ(link.check(0.1), RESULT_OK);

  // A writer finds the link broken while another thread holds the state lock: the link
  // stays BROKEN until that thread lets go.
  link.hold_next_send();
  std::thread writer([&] { link.send_now(String_Message("x"), 0.1); });
  for (int i = 0; i < 500 && !link.send_waiting(); ++i) thread_util::Thread::sleep(0.01);
  ASSERT_TRUE(link.send_waiting());
  link.lock_state();
  link.release_send();
  for (int i = 0; i < 500 && link.state() != IPC_Connection::BROKEN; ++i) thread_util::Thread::sleep(0.01);
  ASSERT_EQ(link.state(), IPC_Connection::BROKEN);
  EXPECT_EQ(link.check(0.1), RESULT_STOPPED);
  link.unlock_state();
  writer.join();
  link.stop();
}

TEST(Connection, WrongHeaderSizeTracesAreLimitedAndCounted) {
  Processor p;
  Fake_Link link(p);
  link.next_link(wire_image(Conn_Info_Msg()));
  ASSERT_EQ(link.check(0.1), RESULT_OK);

  // Accepted messages whose header-size word says 40: each would be a trace line.
  auto odd = [] {
    std::string image = wire_image(String_Message("odd"));
    image[12] = 0;
    image[13] = 0;
    image[14] = 0;
    image[15] = 40;
    return image;
  };
  Trace_Capture trace(0);
  for (int i = 0; i < 50; ++i) link.feed(odd());
  for (int i = 0; i < 50; ++i) {
    IPC_Message got;
    ASSERT_EQ(link.recv_now(got, 0.1), RESULT_OK) << i;
    EXPECT_EQ(String_Message(got).text(), "odd");
  }
  EXPECT_LE(count_of(trace.text(), "Header is wrong"), 3u);
  EXPECT_GE(count_of(trace.text(), "Header is wrong"), 1u);

  // A second later the next one is written, with the count of those held back.
  thread_util::Thread::sleep(1.1);
  const std::size_t written = count_of(trace.text(), "Header is wrong");
  link.feed(odd());
  IPC_Message got;
  ASSERT_EQ(link.recv_now(got, 0.1), RESULT_OK);
  EXPECT_EQ(count_of(trace.text(), "Header is wrong"), written + 1);
  EXPECT_NE(trace.text().find("Header is wrong (" + std::to_string(50 - written) + " more not shown)"),
            std::string::npos)
      << trace.text();
  link.stop();
}

}  // namespace
}  // namespace teq
