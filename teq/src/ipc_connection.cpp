#include "teq/ipc_connection.h"

#include "teq/body_budget.h"
#include "teq/buffer.h"
#include "teq/connection_messages.h"
#include "teq/connection_table.h"
#include "teq/debug.h"
#include "teq/src/gathered_parts.h"
#include "teq/wire_format.h"

#include <ace/Guard_T.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value_T.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace teq {

using Recursive_Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// ---- SR_Thread ----

SR_Thread::SR_Thread(IPC_Connection* conn, Pass fn, double timeout, std::size_t stack_size)
    : conn_(conn), fn_(fn), timeout_(timeout) {
  TEQ_TRACE("SR_Thread::SR_Thread(IPC_Connection* conn, fn, double timeout)");
  set_stack_size(stack_size);
  running_ = Thread::start();
  if (running_)
    TEQ_DEBUG(TRACE_LIFECYCLE, "The Send/Recv thread is started");
  else
    TEQ_DEBUG(TRACE_ERROR, "The Send/Recv thread could not be started");
}

SR_Thread::~SR_Thread() {
  TEQ_TRACE("SR_Thread::~SR_Thread()");
  Thread::stop();
  join();
  TEQ_DEBUG(TRACE_LIFECYCLE, "The Send/Recv thread is stopped - %T");
}

int SR_Thread::run() {
  TEQ_TRACE("SR_Thread::run()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "The Send/Recv thread - BEGIN");
  for (;;) {
    if (Thread::is_stopped()) break;
    if ((conn_->*fn_)(timeout_)) {
      TEQ_DEBUG(TRACE_DETAIL, "Time to quit the thread");
      break;
    }
    Thread::yield();
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "The Send/Recv thread - END  - %T");
  return 0;
}

// ---- State_Lock ----

IPC_Connection::State_Lock::State_Lock(ACE_Recursive_Thread_Mutex& lock, double timeout) : lock_(lock) {
  if (timeout < 0) {
    locked_ = lock_.acquire() == 0;
    return;
  }
  ACE_Time_Value until;
  until.set(timeout);
  until += ACE_OS::gettimeofday();
  locked_ = lock_.acquire(until) == 0;
}

IPC_Connection::State_Lock::~State_Lock() {
  if (locked_) lock_.release();
}

// ---- IPC_Connection ----

IPC_Connection::IPC_Connection(const Processor& p) : processor_(p), pause_wake_(pause_lock_) {
  TEQ_TRACE("IPC_Connection::IPC_Connection(Processor& p)");
  info_.valid = true;
  info_.start_time = time_now();
  std::memset(header_, 0, sizeof header_);
  handle_ = Connection_Handle(Connection_Table::instance().register_conn(this));
}

IPC_Connection::~IPC_Connection() {
  TEQ_TRACE("IPC_Connection::~IPC_Connection()");
  finish();
  delete sender_queue_.load();
}

void IPC_Connection::finish() {
  Connection_Table::instance().unregister_conn(this);
  stop();
  SR_Thread* sender;
  SR_Thread* receiver;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(threads_lock_);
    finished_ = true;
    sender = sender_;
    receiver = receiver_;
    sender_ = nullptr;
    receiver_ = nullptr;
  }
  TEQ_TRACE("IPC_Connection::finish()");
  if (sender != nullptr) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Delete the sender object - %T");
    delete sender;
  }
  if (receiver != nullptr) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Delete the recver object - %T");
    delete receiver;
  }
}

Connection_Info IPC_Connection::info() const {
  ACE_Guard<ACE_Thread_Mutex> guard(info_lock_);
  return info_;
}

namespace {

// Body bytes a received message starts with; larger bodies grow as they arrive.
constexpr std::size_t FIRST_BODY_ROOM = 64 * 1024;

// Room for a body as its header announces it. A body whose block is mapped on its own gets
// the whole block at once: its pages cost memory only as bytes are written into them, so it
// grows with what has arrived all the same, without being copied from block to block.
std::size_t first_body_room(const void* header) {
  const std::size_t length = IPC_Message::announced_length(header);
  if (length + IPC_HEADER_SIZE >= Buffer::LARGE_BLOCK) return length;
  return FIRST_BODY_ROOM;
}
// Most body bytes read in one go.
constexpr std::size_t BODY_STEP = 1024 * 1024;
// Seconds between looks at the connection while a body waits for room in the budget.
constexpr double BODY_WAIT_SLICE = 0.1;

double monotonic_seconds() {
  ACE_Time_Value now = ACE_Monotonic_Time_Policy()();
  return static_cast<double>(now.sec()) + static_cast<double>(now.usec()) / 1e6;
}
}  // namespace

void IPC_Connection::defer_handshake() {
  accepted_ = true;
  handshake_deferred_ = true;
}

double IPC_Connection::not_reading_for() const {
  double since = unread_since_.load();
  if (since == 0.0) return 0.0;
  return monotonic_seconds() - since;
}

bool IPC_Connection::reapable() const {
  if (!stopped() || !stop_notified_.load()) return false;
  if (!stop_dispatched_.load()) return true;
  // The processor drops its copy once the callbacks have seen it; an application that keeps
  // the notification does not keep the connection alive beyond the grace period.
  return stop_notice_.ref_count() == 1 ||
         monotonic_seconds() - stop_notified_at_.load() > STOP_NOTICE_GRACE;
}

void IPC_Connection::set_ports(int local_port, int remote_port, const std::string& remote_host) {
  ACE_Guard<ACE_Thread_Mutex> guard(info_lock_);
  info_.local_port = local_port;
  info_.remote_port = remote_port;
  info_.remote_host = remote_host;
}

void IPC_Connection::link_attached() {
  Recursive_Guard recv_guard(recv_lock_);
  Recursive_Guard send_guard(send_lock_);
  ++link_generation_;
  // What the old link brought in belongs to its stream, not to the new one.
  recv_at_ = recv_end_ = 0;
}

void IPC_Connection::pause(double seconds) {
  if (seconds <= 0) return;
  ACE_Time_Value relative;
  relative.set(seconds);
  ACE_Time_Value_T<ACE_Monotonic_Time_Policy> deadline = ACE_Monotonic_Time_Policy()();
  deadline += relative;
  ACE_Guard<ACE_Thread_Mutex> guard(pause_lock_);
  while (!stop_requested_.load()) {
    // The condition uses the realtime clock of ACE_Thread_Mutex conditions; convert the
    // monotonic deadline into a relative wait each round.
    ACE_Time_Value left = deadline - ACE_Monotonic_Time_Policy()();
    if (left <= ACE_Time_Value::zero) break;
    ACE_Time_Value until = ACE_OS::gettimeofday() + left;
    pause_wake_.wait(&until);
  }
}

void IPC_Connection::set_thread_stacks(std::size_t sender, std::size_t receiver) {
  ACE_Guard<ACE_Thread_Mutex> guard(threads_lock_);
  sender_stack_ = sender;
  receiver_stack_ = receiver;
}

bool IPC_Connection::start_recver(double timeout) {
  TEQ_TRACE("IPC_Connection::start_recver(double timeout)");
  ACE_Guard<ACE_Thread_Mutex> guard(threads_lock_);
  if (stopped() || finished_ || receiver_ != nullptr) return true;
  SR_Thread* receiver = new SR_Thread(this, &IPC_Connection::run_recver, timeout, receiver_stack_);
  if (!receiver->running()) {
    delete receiver;
    return false;
  }
  receiver_ = receiver;
  return true;
}

bool IPC_Connection::start_sender(int qsize, double timeout) {
  TEQ_TRACE("IPC_Connection::start_sender(int qsize, double timeout)");
  ACE_Guard<ACE_Thread_Mutex> guard(threads_lock_);
  if (stopped() || finished_) return true;
  if (sender_ != nullptr) return true;
  SR_Thread* sender = new SR_Thread(this, &IPC_Connection::run_sender, timeout, sender_stack_);
  if (!sender->running()) {
    delete sender;
    return false;
  }
  // The queue only with its thread: without one, sends are written by their callers.
  if (sender_queue_.load() == nullptr) sender_queue_ = new thread_util::queue<IPC_Message>(qsize);
  sender_ = sender;
  return true;
}

int IPC_Connection::send(const IPC_Message& msg, double timeout) {
  TEQ_TRACE("IPC_Connection::send(IPC_Message msg, double timeout)");
  if (stopped()) return RESULT_STOPPED;
  if (msg.data() == nullptr) {
    TEQ_DEBUG(TRACE_ERROR, "Message ID=%d has no buffer - not sent", msg.id());
    return RESULT_ERROR;
  }
  thread_util::queue<IPC_Message>* q = sender_queue_.load();
  if (q != nullptr) {
    if (send_direct(msg, *q)) return RESULT_QUEUED;
    if (q->put(msg, timeout)) return RESULT_QUEUED;
    if (stopped()) return RESULT_STOPPED;
    // The sender cannot write what is queued: the peer does not read. Kept from the first
    // such send until the sender writes again.
    double expected = 0.0;
    unread_since_.compare_exchange_strong(expected, monotonic_seconds());
    return RESULT_TIMEOUT;
  }
  return send_now(msg, timeout);
}

bool IPC_Connection::send_direct(const IPC_Message& msg, thread_util::queue<IPC_Message>& q) {
  // Only when nobody writes and nothing waits: a thread that holds the send lock is writing,
  // and a message queued or held by the sender must go out before this one.
  if (state_.load() != OPEN || has_unsent_.load()) return false;
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(send_lock_, 0);
  if (!guard.locked()) return false;
  if (has_unsent_.load() || q.size() != 0 || state_.load() != OPEN) return false;
  TEQ_TRACE("IPC_Connection::send_direct(IPC_Message msg)");
  const unsigned generation = link_generation_.load();
  unsigned char header[IPC_HEADER_SIZE];
  msg.write_header(header);
  iovec parts[2] = {{header, IPC_HEADER_SIZE}, {msg.data(), msg.length()}};
  const std::size_t total = IPC_HEADER_SIZE + msg.length();
  long n = send_ready(parts, msg.length() != 0 ? 2 : 1);
  if (n <= 0) {
    // The link would make the caller wait (or failed: the sender meets that). Queued here,
    // under the send lock, so that no other direct write slips in ahead of it.
    return q.put(msg, 0);
  }
  if (static_cast<std::size_t>(n) < total) {
    // Cut short: the sender writes the rest before anything else; the empty message wakes it.
    unsent_.push_back(msg);
    unsent_offset_ = static_cast<std::size_t>(n);
    unsent_link_ = generation;
    has_unsent_ = true;
    q.put(IPC_Message(), 0);
    return true;
  }
  unread_since_ = 0.0;
  {
    ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
    info_.count_sent(static_cast<std::uint32_t>(total), time_now());
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "send a message - ID=%d - No=%u - length %u", msg.id(), msg.no(),
            static_cast<unsigned>(msg.length()));
  return true;
}

int IPC_Connection::send_now(const IPC_Message& msg, double timeout) {
  TEQ_TRACE("IPC_Connection::send_now(IPC_Message msg, double timeout)");
  int r = check(timeout);
  if (r == RESULT_OK) {
    unsigned generation = 0;
    r = send_msg_on(msg, timeout, generation);
    if (r == RESULT_BROKEN) {
      r = broken_link(generation);
    } else if (r == RESULT_ERROR) {
      // A write that failed otherwise leaves the link in an unknown state.
      if (broken_link(generation) == RESULT_STOPPED) r = RESULT_STOPPED;
    }
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "Returned %d", r);
  return r;
}

int IPC_Connection::send_msg(const IPC_Message& msg, double timeout) {
  unsigned generation = 0;
  return send_msg_on(msg, timeout, generation);
}

int IPC_Connection::send_msg_on(const IPC_Message& msg, double timeout, unsigned& generation) {
  TEQ_TRACE("IPC_Connection::send_msg(IPC_Message msg, double timeout)");
  Recursive_Guard guard(send_lock_);
  if (stopped()) return RESULT_STOPPED;
  if (msg.data() == nullptr) {
    TEQ_DEBUG(TRACE_ERROR, "Message ID=%d has no buffer - not sent", msg.id());
    return RESULT_ERROR;
  }
  generation = link_generation_.load();
  int r = finish_cut_message(timeout);
  if (r != RESULT_OK) return r;
  // The header goes from a local image, so that one message may be sent on several
  // connections at once without anyone writing into its shared block.
  unsigned char header[IPC_HEADER_SIZE];
  msg.write_header(header);
  iovec parts[2] = {{header, IPC_HEADER_SIZE}, {msg.data(), msg.length()}};
  std::size_t written = 0;
  r = send_parts(parts, msg.length() != 0 ? 2 : 1, timeout, &written);
  // The caller learns only whether its message went: one that went out in part has cost
  // the peer's stream its framing.
  if (r != RESULT_OK && written != 0) r = RESULT_BROKEN;
  if (r == RESULT_OK) {
    ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
    info_.count_sent(static_cast<std::uint32_t>(msg.length() + IPC_HEADER_SIZE), time_now());
  }
  return r;
}

int IPC_Connection::send_parts(const iovec* parts, int count, double timeout, std::size_t* written) {
  std::vector<char> block;
  for (int i = 0; i < count; ++i) {
    const char* from = static_cast<const char*>(parts[i].iov_base);
    block.insert(block.end(), from, from + parts[i].iov_len);
  }
  int r = send_buf(block.data(), block.size(), timeout);
  *written = r == RESULT_OK ? block.size() : 0;
  return r;
}

long IPC_Connection::send_ready(const iovec* /*parts*/, int /*count*/) { return 0; }

void IPC_Connection::expect_body(std::size_t /*length*/) {}

int IPC_Connection::recv_some(void* buf, std::size_t min, std::size_t /*max*/, double timeout,
                              std::size_t* got) {
  int r = recv_buf(buf, min, timeout);
  *got = r == RESULT_OK ? min : 0;
  return r;
}

void IPC_Connection::account_written(std::size_t messages, std::size_t written) {
  // written counts from where the first message stood (unsent_offset_ bytes already out).
  std::size_t at = unsent_offset_ + written;
  std::size_t whole = 0;
  for (; whole < messages; ++whole) {
    const std::size_t size = IPC_HEADER_SIZE + unsent_[whole].length();
    if (at < size) break;
    at -= size;
  }
  unsent_offset_ = at;
  if (whole == 0) return;
  const double now = time_now();
  {
    ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
    for (std::size_t i = 0; i < whole; ++i)
      info_.count_sent(static_cast<std::uint32_t>(IPC_HEADER_SIZE + unsent_[i].length()), now);
  }
  if (debug_enabled(TRACE_TRAFFIC)) {
    TEQ_TRACE("IPC_Connection::run_sender(double timeout)");
    for (std::size_t i = 0; i < whole; ++i)
      TEQ_DEBUG(TRACE_TRAFFIC, "send a message - ID=%d - No=%u - length %u", unsent_[i].id(),
                unsent_[i].no(), static_cast<unsigned>(unsent_[i].length()));
  }
  unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<long>(whole));
  has_unsent_ = !unsent_.empty();
  unread_since_ = 0.0;  // the peer has taken what was waiting
}

int IPC_Connection::finish_cut_message(double timeout) {
  if (unsent_.empty() || unsent_offset_ == 0) return RESULT_OK;
  if (unsent_link_ != link_generation_.load()) {
    unsent_offset_ = 0;  // a new link takes it whole, from the sender
    return RESULT_OK;
  }
  const IPC_Message& cut = unsent_.front();
  unsigned char* header = batch_headers_[0];
  cut.write_header(header);
  iovec parts[2] = {{header, IPC_HEADER_SIZE}, {cut.data(), cut.length()}};
  const int count = cut.length() != 0 ? 2 : 1;
  iovec* first = skip_written(parts, unsent_offset_);
  std::size_t written = 0;
  int r = send_parts(first, count - static_cast<int>(first - parts), timeout, &written);
  account_written(1, written);
  return r;
}

int IPC_Connection::write_batch(double timeout, unsigned& generation) {
  Recursive_Guard guard(send_lock_);
  if (stopped()) return RESULT_STOPPED;
  generation = link_generation_.load();
  if (unsent_link_ != generation) {
    unsent_offset_ = 0;  // a new link takes a message cut on the old one whole
    unsent_link_ = generation;
  }
  thread_util::queue<IPC_Message>* q = sender_queue_.load();
  if (q != nullptr && unsent_.size() < BATCH_MESSAGES) q->take(unsent_, BATCH_MESSAGES - unsent_.size());
  // Empty messages only wake the sender; a message without an id or a block is not sent.
  auto nothing = [](const IPC_Message& m) { return !m.valid() || m.data() == nullptr; };
  // (A message cut short always has both, so the cut stays in front.)
  unsent_.erase(std::remove_if(unsent_.begin(), unsent_.end(), nothing), unsent_.end());
  has_unsent_ = !unsent_.empty();
  if (unsent_.empty()) return RESULT_OK;

  iovec parts[2 * BATCH_MESSAGES];
  int count = 0;
  std::size_t messages = 0;
  std::size_t bytes = 0;
  for (; messages < unsent_.size() && messages < BATCH_MESSAGES; ++messages) {
    if (messages != 0 && bytes >= BATCH_BYTES) break;
    const IPC_Message& m = unsent_[messages];
    m.write_header(batch_headers_[messages]);
    parts[count++] = {batch_headers_[messages], IPC_HEADER_SIZE};
    if (m.length() != 0) parts[count++] = {m.data(), m.length()};
    bytes += IPC_HEADER_SIZE + m.length();
  }
  // The first message may have gone out in part already.
  iovec* first = skip_written(parts, unsent_offset_);
  std::size_t written = 0;
  int r = send_parts(first, count - static_cast<int>(first - parts), timeout, &written);
  account_written(messages, written);
  return r;
}

int IPC_Connection::recv_now(IPC_Message& msg, double timeout) {
  TEQ_TRACE("IPC_Connection::recv_now(IPC_Message msg, double timeout)");
  int r = check(timeout);
  if (r == RESULT_OK) {
    unsigned generation = 0;
    r = recv_msg_on(msg, timeout, generation);
    if (r == RESULT_BROKEN) {
      r = broken_link(generation);
    } else if (r == RESULT_BAD_HEADER || r == RESULT_ERROR) {
      // The stream has lost its message boundaries: reading on would take body bytes for
      // headers. The link is handled as broken (a server connection stops, a client
      // reconnects); the caller still learns what went wrong.
      if (broken_link(generation) == RESULT_STOPPED && r == RESULT_ERROR) r = RESULT_STOPPED;
    }
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "Returned %d", r);
  return r;
}

int IPC_Connection::recv_msg(IPC_Message& msg, double timeout) {
  unsigned generation = 0;
  return recv_msg_on(msg, timeout, generation);
}

int IPC_Connection::recv_msg_on(IPC_Message& msg, double timeout, unsigned& generation) {
  TEQ_TRACE("IPC_Connection::recv_msg(IPC_Message msg, double timeout)");
  Recursive_Guard guard(recv_lock_);
  if (stopped()) return RESULT_STOPPED;
  generation = link_generation_.load();
  int r = read_exact(reinterpret_cast<char*>(header_), IPC_HEADER_SIZE, timeout);
  if (r != RESULT_OK) return r;

  IPC_Message received(header_, handle_, first_body_room(header_), false);
  if (IPC_Message::header_size_wrong(header_)) trace_wrong_header();
  if (!received.valid()) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Bad header");
    return RESULT_BAD_HEADER;
  }
  if (received.length() != 0) {
    r = recv_body(received, timeout);
    // The header has been consumed: a body that does not follow in full leaves the stream
    // out of step, whatever the reason.
    if (r == RESULT_TIMEOUT) {
      TEQ_DEBUG(TRACE_ERROR, "Message body ID=%d length %u did not arrive in time", received.id(),
                static_cast<unsigned>(received.length()));
      r = RESULT_ERROR;
    }
    if (r != RESULT_OK) return r;
  }
  msg = received;
  ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
  info_.count_received(static_cast<std::uint32_t>(received.length() + IPC_HEADER_SIZE), time_now());
  return RESULT_OK;
}

void IPC_Connection::trace_wrong_header() {
  TEQ_TRACE("IPC_Connection::trace_wrong_header()");
  double now = monotonic_seconds();
  if (now - header_trace_window_ >= 1.0) {
    header_trace_window_ = now;
    header_traces_in_window_ = 0;
  }
  if (header_traces_in_window_ >= HEADER_TRACES_PER_SECOND) {
    ++header_traces_held_;
    return;
  }
  ++header_traces_in_window_;
  if (header_traces_held_ == 0) {
    TEQ_DEBUG(TRACE_ERROR, "Header is wrong");
  } else {
    TEQ_DEBUG(TRACE_ERROR, "Header is wrong (%u more not shown)", header_traces_held_);
    header_traces_held_ = 0;
  }
}

int IPC_Connection::recv_body(IPC_Message& msg, double timeout) {
  TEQ_TRACE("IPC_Connection::recv_body(IPC_Message msg, double timeout)");
  const std::size_t len = msg.length();
  Body_Budget& budget = Body_Budget::instance();
  if (!budget.take(len, 0.0)) {
    // Other bodies fill the process's budget: this one is read (the peer held back by its
    // socket meanwhile) once room frees, which the receive time-outs of those bodies assure.
    // The wait is this process's own and does not count against the peer's time for the
    // body; it is looked at in slices so that a stop or a break seen elsewhere ends it.
    TEQ_DEBUG(TRACE_ERROR, "Message body ID=%d length %u waits: %u bytes of bodies in flight - receive paused",
              msg.id(), static_cast<unsigned>(len), static_cast<unsigned>(budget.in_flight()));
    for (;;) {
      if (stop_requested_.load() || stopped()) return RESULT_STOPPED;
      if (state_.load() != OPEN) return RESULT_BROKEN;
      if (budget.take(len, BODY_WAIT_SLICE)) break;
    }
    TEQ_DEBUG(TRACE_LIFECYCLE, "Message body ID=%d length %u - receive resumed", msg.id(),
              static_cast<unsigned>(len));
  }
  struct Give_Back {
    Body_Budget& budget;
    std::size_t bytes;
    ~Give_Back() { budget.give(bytes); }
  } give_back{budget, len};

  expect_body(len);
  const double until = monotonic_seconds() + timeout;
  auto left = [&] { return timeout < 0 ? -1.0 : std::max(0.0, until - monotonic_seconds()); };
  // A body below a mapped block grows with what has arrived (doubling, so it is copied about
  // once), not with what the header announced.
  std::size_t done = 0;
  int r = RESULT_OK;
  while (done < len) {
    std::size_t step = std::min(BODY_STEP, len - done);
    if (done + step > msg.room()) msg.widen(std::max(2 * msg.room(), done + step), done);
    r = read_exact(msg.data() + done, step, left());
    if (r != RESULT_OK) break;
    done += step;
  }
  if (r == RESULT_BROKEN && done != 0) {
    // The peer went away inside the body: a partial read, as for any other part of it.
    TEQ_DEBUG(TRACE_ERROR, "Message body ID=%d length %u ended after %u bytes", msg.id(),
              static_cast<unsigned>(len), static_cast<unsigned>(done));
    r = RESULT_ERROR;
  }
  return r;
}

int IPC_Connection::read_exact(char* to, std::size_t len, double timeout) {
  std::size_t done = std::min(len, recv_end_ - recv_at_);
  if (done != 0) {
    std::memcpy(to, recv_buffer_.get() + recv_at_, done);
    recv_at_ += done;
  }
  if (done == len) return RESULT_OK;
  const std::size_t need = len - done;
  int r;
  if (need >= RECV_BUFFER / 2) {
    // The rest of a large body goes straight to its place.
    r = recv_buf(to + done, need, timeout);
  } else {
    if (!recv_buffer_) recv_buffer_.reset(new char[RECV_BUFFER]);
    std::size_t got = 0;
    r = recv_some(recv_buffer_.get(), need, RECV_BUFFER, timeout, &got);
    if (r == RESULT_OK) {
      std::memcpy(to + done, recv_buffer_.get(), need);
      recv_at_ = need;
      recv_end_ = got;
    } else {
      recv_at_ = recv_end_ = 0;
    }
  }
  // A message begun but not completed has cost the stream its framing.
  if (r != RESULT_OK && done != 0 && (r == RESULT_TIMEOUT || r == RESULT_BROKEN)) return RESULT_ERROR;
  return r;
}

bool IPC_Connection::whole_message_buffered() {
  Recursive_Guard guard(recv_lock_);
  const std::size_t have = recv_end_ - recv_at_;
  if (have < IPC_HEADER_SIZE) return false;
  const std::uint32_t length = IPC_Message::announced_length(recv_buffer_.get() + recv_at_);
  return length > wire::MAX_BODY_LENGTH || have - IPC_HEADER_SIZE >= length;
}

int IPC_Connection::check(double timeout) {
  TEQ_TRACE("IPC_Connection::check(double timeout)");
  // Another thread may hold the state lock through a long connect loop: wait for it no
  // longer than this caller's own time-out.
  State_Lock state_guard(state_lock_, timeout);
  if (!state_guard.locked()) return RESULT_TIMEOUT;
  int state = state_.load();
  if (state == OPEN) return RESULT_OK;
  // Anything but OPEN, INIT and DISCONNECTED (a BROKEN link being closed by the thread that
  // saw it, or a stopped one) is not usable: the caller learns that, not a time-out.
  int r = RESULT_STOPPED;
  if (state == INIT || state == DISCONNECTED) {
    r = reconnect(timeout);
    if (r == RESULT_BROKEN) {
      TEQ_DEBUG(TRACE_LIFECYCLE, "We shell QUIT now");
      stop();
    }
  }
  return r;
}

int IPC_Connection::broken() { return broken_link(link_generation_.load()); }

int IPC_Connection::broken_link(unsigned generation) {
  TEQ_TRACE("IPC_Connection::broken()");
  int r = RESULT_BROKEN;
  if (generation == link_generation_.load()) {
    int expected = OPEN;
    state_.compare_exchange_strong(expected, BROKEN);
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Connection GOT broken");

  Recursive_Guard state_guard(state_lock_);
  if (state_.load() == BROKEN && generation == link_generation_.load()) {
    state_ = DISCONNECTED;
    TEQ_DEBUG(TRACE_LIFECYCLE, "Check if the connection can be reconnected");
    interrupt();
    Recursive_Guard recv_guard(recv_lock_);
    Recursive_Guard send_guard(send_lock_);
    close();
    {
      ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
      info_.status = INFO_BROKEN;
      info_.stop_time = time_now();
    }
    dispatch(Conn_Broken_Msg(), handshake_timeout_, true);
    r = reconnect(0.0);
    if (r == RESULT_BROKEN) {
      TEQ_DEBUG(TRACE_LIFECYCLE, "We shell QUIT now");
      stop();
    } else if (r == RESULT_OK) {
      // A new link is up, but the message in hand was neither written nor read on it.
      r = RESULT_TIMEOUT;
    }
  } else {
    TEQ_DEBUG(TRACE_LIFECYCLE, " Someone else set it broken ");
    if (state_.load() == STOPPED) {
      TEQ_DEBUG(TRACE_LIFECYCLE, " Someone else stopped the connection");
      r = RESULT_STOPPED;
    } else {
      TEQ_DEBUG(TRACE_LIFECYCLE, "Since the connyction wasn't stopped - return timeout ");
      r = RESULT_TIMEOUT;
    }
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Returned %d", r);
  return r;
}

void IPC_Connection::stop() {
  TEQ_TRACE("IPC_Connection::stop()");
  if (stopped()) return;
  // Announced before the state lock is taken, so that a connect loop holding it gives up.
  stop_requested_ = true;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(pause_lock_);
    pause_wake_.broadcast();
  }
  Recursive_Guard state_guard(state_lock_);
  if (stopped()) return;
  TEQ_DEBUG(TRACE_LIFECYCLE, "Stop the connection");
  state_ = STOPPED;
  if (thread_util::queue<IPC_Message>* q = sender_queue_.load()) {
    q->put(IPC_Message(), 0);
    // Nobody will drain the queue any more: senders waiting for room learn it at once.
    q->close();
  }
  interrupt();
  Recursive_Guard recv_guard(recv_lock_);
  Recursive_Guard send_guard(send_lock_);
  close();
  unsent_.clear();
  has_unsent_ = false;
  {
    ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
    info_.stop_time = time_now();
    info_.status = INFO_STOPPED;
  }
  if (accepted_.load() && !opened_.load()) {
    // A port probe or a peer that never made its handshake: nothing the application knew.
    TEQ_DEBUG(TRACE_LIFECYCLE, "Stopped before its handshake - no notification");
  } else {
    stop_notice_ = Conn_Stop_Msg();
    stop_dispatched_ = true;
    dispatch(stop_notice_, handshake_timeout_, true);
  }
  stop_notified_at_ = monotonic_seconds();
  stop_notified_ = true;
}

bool IPC_Connection::start() {
  TEQ_TRACE("IPC_Connection::start()");
  Recursive_Guard state_guard(state_lock_);
  int state = state_.load();
  if (state != INIT && state != DISCONNECTED) return false;

  Conn_Info_Msg mine;
  IPC_Message answer;
  int r = send_msg(mine, handshake_timeout_);
  if (r == RESULT_OK) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Send initial message was sent ");
    r = recv_msg(answer, handshake_timeout_);
  }
  if (r != RESULT_OK) {
    TEQ_DEBUG(TRACE_LIFECYCLE, " The connection is not completed");
    return false;
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Got initial message was received ID= %d  ", answer.id());
  Conn_Info_Msg peer(answer);
  bool first = (state == INIT);
  {
    ACE_Guard<ACE_Thread_Mutex> info_guard(info_lock_);
    info_.status = INFO_OPEN;
    info_.pid = peer.pid();
    info_.lib_version = peer.lib_version();
    info_.program_name = peer.name();
    info_.program_version = peer.version();
    info_.executable = peer.exe();
    if (!first) ++info_.reconnected;
  }
  state_ = OPEN;
  opened_ = true;
  if (first)
    dispatch(Conn_Start_Msg(), handshake_timeout_, true);
  else
    dispatch(Conn_Reconnected_Msg(), handshake_timeout_, true);
  return true;
}

int IPC_Connection::dispatch(IPC_Message msg, double timeout, bool forever) {
  TEQ_TRACE("IPC_Connection::dispatch(IPC_Message msg, double timeout, bool forever)");
  msg.set_connection(handle_);
  int r;
  do {
    r = processor_.dispatch(msg, timeout);
  } while (r == RESULT_TIMEOUT && forever && !stopped() && !stop_requested_.load());
  return r;
}

int IPC_Connection::reconnect(double /*timeout*/) { return RESULT_BROKEN; }

void IPC_Connection::close() {}

void IPC_Connection::interrupt() {}

bool IPC_Connection::run_recver(double timeout) {
  TEQ_TRACE("IPC_Connection::run_recver(double timeout)");
  int r = RESULT_STOPPED;
  if (handshake_deferred_.exchange(false) && !stopped() && !open_accepted()) {
    Connection_Info peer = info();
    TEQ_DEBUG(TRACE_ERROR, "Connection from %s port %d ended before its handshake - closed",
              peer.remote_host.c_str(), peer.remote_port);
    stop();
    return true;
  }
  std::vector<IPC_Message> batch;
  batch.reserve(RECV_BATCH);
  for (;;) {
    if (stopped()) break;
    // A fresh target each time: after a failed read nothing of an earlier message is left
    // to be dispatched again.
    IPC_Message msg;
    r = recv_now(msg, timeout);
    if (r != RESULT_OK) break;
    batch.clear();
    collect(msg, batch);
    // The messages that came in with it go to the processor together, with one wake-up.
    while (batch.size() < RECV_BATCH && whole_message_buffered()) {
      IPC_Message more;
      r = recv_now(more, 0.0);
      if (r == RESULT_TIMEOUT) r = RESULT_OK;  // the state lock was busy: the rest comes next
      if (r != RESULT_OK) break;
      collect(more, batch);
    }
    dispatch_batch(batch, timeout);
    hold_while_replies_wait();
    if (r != RESULT_OK) break;
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "Run recver end result %d ", r);
  return stopped();
}

void IPC_Connection::collect(const IPC_Message& msg, std::vector<IPC_Message>& batch) {
  TEQ_TRACE("IPC_Connection::run_recver(double timeout)");
  if (msg.valid() && is_notification_id(msg.id())) {
    // Connection events are this library's own local messages: a peer that sends one
    // must not make the application believe that the link started, stopped or broke.
    TEQ_DEBUG(TRACE_ERROR, "Message ID=%d - No=%u is a connection notification - dropped",
              msg.id(), msg.no());
  } else if (msg.valid()) {
    TEQ_DEBUG(TRACE_TRAFFIC, "Got a message - ID=%d - No=%u - length %u", msg.id(), msg.no(),
              static_cast<unsigned>(msg.length()));
    batch.push_back(msg);
  } else {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Message is not valid");
  }
}

void IPC_Connection::dispatch_batch(std::vector<IPC_Message>& batch, double timeout) {
  for (IPC_Message& m : batch) m.set_connection(handle_);
  std::size_t from = 0;
  while (from < batch.size()) {
    std::size_t done = 0;
    int r = processor_.dispatch_batch(batch.data() + from, batch.size() - from, timeout, &done);
    from += done;
    if (r != RESULT_TIMEOUT || stopped() || stop_requested_.load()) break;
  }
  // The processor holds its own references: the bodies are not kept here until the next read.
  batch.clear();
}

void IPC_Connection::hold_while_replies_wait() {
  thread_util::queue<IPC_Message>* q = sender_queue_.load();
  if (!accepted_.load() || q == nullptr || q->capacity() < 2 * HELD_BACK_ROOM) return;
  const int high = q->capacity() - HELD_BACK_ROOM;
  if (q->size() < high) return;
  TEQ_TRACE("IPC_Connection::hold_while_replies_wait()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Sender queue holds %d replies - receive paused", q->size());
  // While held the peer reads nothing of what waits for it: the unread limit, which closes a
  // peer that stopped reading, counts from here, and the sender's next write clears it.
  double expected = 0.0;
  unread_since_.compare_exchange_strong(expected, monotonic_seconds());
  while (q->size() >= high && !stopped() && !stop_requested()) pause(0.005);
}

bool IPC_Connection::run_sender(double timeout) {
  TEQ_TRACE("IPC_Connection::run_sender(double timeout)");
  thread_util::queue<IPC_Message>* q = sender_queue_.load();
  for (;;) {
    if (stopped()) return true;
    if (q == nullptr) return stopped();
    if (!has_unsent_.load() && !q->wait_filled(timeout)) return stopped();
    // What was taken is kept and written again until it goes through or the connection
    // stops; after a reconnection the new link carries it from its first byte.
    int r = check(timeout);
    if (r == RESULT_OK) {
      unsigned generation = 0;
      r = write_batch(timeout, generation);
      // A write that failed otherwise than broken leaves the link in an unknown state too.
      if (r == RESULT_BROKEN || r == RESULT_ERROR) broken_link(generation);
    }
    if (stopped()) return true;
  }
}

}  // namespace teq
