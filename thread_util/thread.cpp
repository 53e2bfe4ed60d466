/*
 * Runs a derived class's run() on a new joinable thread made through a replaceable spawn function,
 * with a start gate and a cooperative stop. start() moves the state from inited to starting and
 * spawns entry(), which blocks SIGINT, marks the object running, records it in a thread-local slot
 * and opens the gate with its thread id. join() waits on that gate before asking the thread
 * manager to join that id, so it never joins before the id is known. stop() sets a flag that
 * entry() and is_stopped() read and, while the thread runs, asks the thread manager to cancel. The
 * destructor stops and joins any object that has left the inited state.
 */
#include "thread_util/thread.h"

#include "thread_util/assert.h"

#include <ace/OS_NS_signal.h>
#include <ace/OS_NS_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Guard_T.h>
#include <ace/Thread.h>
#include <ace/Thread_Manager.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace thread_util {

namespace {
// The Thread that runs on the calling thread (thread-specific slot).
thread_local Thread* tss_current = nullptr;

int manager_spawn(ACE_THR_FUNC fn, void* arg, ACE_thread_t* id, std::size_t stack_size) {
  return ACE_Thread_Manager::instance()->spawn(fn, arg, THR_NEW_LWP | THR_JOINABLE, id, nullptr,
                                               ACE_DEFAULT_THREAD_PRIORITY, -1, nullptr, stack_size);
}

std::atomic<Spawn_Function> spawn_function{&manager_spawn};
}  // namespace

Spawn_Function set_spawn_function(Spawn_Function spawn) {
  // A null argument puts manager_spawn back, so the stored function is never null.
  return spawn_function.exchange(spawn != nullptr ? spawn : &manager_spawn);
}

void assertion_failed(const char* text, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", text, file, line);
  std::fflush(stderr);
  std::abort();
}

Thread::Thread() : gate_opened_(gate_lock_) {}

Thread::~Thread() {
  if (state() != state_is_inited) {
    stop();
    join();
  }
}

bool Thread::start() {
  THREAD_UTIL_ASSERT(state() == state_is_inited, "_state == state_is_inited");
  state_ = state_is_starting;
  ACE_thread_t id{};
  // The new thread may already be in entry() before spawn returns, which is why state_ becomes
  // starting before the call: entry's write of running is not overwritten afterwards.
  int result = spawn_function.load()(&Thread::entry, this, &id, stack_size_);
  if (result == -1) {
    // Nothing runs: stop and join pass over the object, and it may be destroyed.
    state_ = state_is_inited;
    return false;
  }
  group_ = result;
  return true;
}

ACE_THR_FUNC_RETURN Thread::entry(void* object_name) {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ACE_OS::thr_sigsetmask(SIG_BLOCK, &interrupt, nullptr);

  THREAD_UTIL_ASSERT(object_name != 0, "object_name != 0");
  Thread* self = static_cast<Thread*>(object_name);
  self->state_ = state_is_running;
  tss_current = self;
  // Until the gate opens, has_id_ is false, so stop() cannot cancel yet and relies on the flag
  // checked just below; the gate also releases any join() waiting in wait_gate.
  self->open_gate(ACE_Thread::self());

  if (self->stop_requested()) {
    self->state_ = state_is_finished;
    return 0;
  }
  int result = self->run();
  self->state_ = state_is_finished;
  // run()'s int travels as the pointer-sized thread result through intptr_t, so a run() result of
  // 3 becomes the pointer value 3.
  return reinterpret_cast<ACE_THR_FUNC_RETURN>(static_cast<intptr_t>(result));
}

void Thread::open_gate(ACE_thread_t id) {
  ACE_Guard<ACE_Thread_Mutex> guard(gate_lock_);
  thread_id_ = id;
  has_id_ = true;
  gate_open_ = true;
  gate_opened_.broadcast();
}

// The loop re-checks gate_open_ because a wait may wake spuriously, and a broadcast that came
// before the wait is seen through the flag.
void Thread::wait_gate() {
  ACE_Guard<ACE_Thread_Mutex> guard(gate_lock_);
  while (!gate_open_) gate_opened_.wait();
}

void Thread::stop() {
  stop_flag_ = true;
  if (state() == state_is_running) {
    ACE_Guard<ACE_Thread_Mutex> guard(gate_lock_);
    if (has_id_) ACE_Thread_Manager::instance()->cancel(thread_id_);
  }
}

void Thread::join() {
  // This covers a start() that failed, since that call resets the state to inited.
  if (state() == state_is_inited) return;
  ACE_Guard<ACE_Thread_Mutex> join_guard(join_lock_);
  // join_lock_ serialises concurrent joiners, so the id is joined once and later callers see
  // joined_.
  if (joined_) return;
  wait_gate();
  ACE_thread_t id;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(gate_lock_);
    id = thread_id_;
  }
  // Joined even when already finished: a joinable thread keeps its resources until then.
  ACE_Thread_Manager::instance()->join(id);
  joined_ = true;
}

bool Thread::is_self() const {
  ACE_Guard<ACE_Thread_Mutex> guard(gate_lock_);
  return has_id_ && ACE_OS::thr_equal(thread_id_, ACE_Thread::self());
}

bool Thread::is_stopped() {
  Thread* self = tss_current;
  if (self != nullptr && self->stop_requested()) return true;
  return ACE_Thread_Manager::instance()->testcancel(ACE_Thread::self()) != 0;
}

Thread* Thread::current() {
  THREAD_UTIL_ASSERT(tss_current != nullptr, "0");
  return tss_current;
}

void Thread::sleep(double seconds) {
  // A negative pause is clamped, so -0.5 sleeps for zero seconds.
  if (seconds < 0) seconds = 0;
  ACE_Time_Value pause;
  pause.set(seconds);
  ACE_OS::sleep(pause);
}

void Thread::sleep_until(time_t time, long microseconds) {
  ACE_Time_Value until(time, microseconds);
  ACE_Time_Value now = ACE_OS::gettimeofday();
  // A time already past returns at once instead of sleeping a negative interval.
  if (until > now) ACE_OS::sleep(until - now);
}

void Thread::yield() { sleep(0); }

}  // namespace thread_util
