// Thread: base class of every library thread, with a start gate and a cooperative stop.
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>
#include <ace/OS_NS_Thread.h>

#include <atomic>
#include <cstddef>
#include <ctime>

namespace thread_util {

// Spawns one joinable thread running fn(arg) on a stack of stack_size bytes (0: the system's
// default); ACE_Thread_Manager::spawn's result (-1 when the system could not start it).
using Spawn_Function = int (*)(ACE_THR_FUNC fn, void* arg, ACE_thread_t* id, std::size_t stack_size);
// Replaces how Thread::start spawns (nullptr: the thread manager); returns the previous one.
// A seam for tests that need a thread start to fail; not while threads are being started.
Spawn_Function set_spawn_function(Spawn_Function spawn);

class Thread {
 public:
  enum State {
    state_is_inited = 0,
    state_is_starting = 1,
    state_is_running = 2,
    state_is_finished = 3,
  };

  Thread();
  // A started thread must have been joined (derived destructors stop and join); the base
  // joins as a last resort so that no joinable thread is left behind.
  virtual ~Thread();

  // Spawns the thread through ACE_Thread_Manager. Any thread, once; a second call is an
  // assertion failure ("_state == state_is_inited"). false when the system could not start
  // the thread (no memory, thread limit): the object is then as if never started, and the
  // caller decides what that means.
  bool start();
  // The stack of the thread start() makes, in bytes (0, the default: the system's, usually
  // 8 MiB of address space). Before start(). A thread that runs only code of known depth can
  // do with far less, which counts where a process has a thread or two per connection.
  void set_stack_size(std::size_t bytes) { stack_size_ = bytes; }

  // Sets the stop flag and, when the thread runs, asks the thread manager for a cooperative
  // cancel. Any thread; never waits.
  void stop();

  // Waits until the thread has passed its start gate, then until it has ended. Any thread but
  // the thread itself; returns at once for a thread never started or already joined.
  void join();

  // Inside run(): true when the calling thread's Thread has been stopped or the thread
  // manager has a cancel request for the calling thread. False outside library threads.
  static bool is_stopped();

  // The calling thread's Thread; assertion failure ("0") when the thread is not one of ours.
  static Thread* current();

  // Pauses of the calling thread.
  static void sleep(double seconds);
  static void sleep_until(time_t time, long microseconds);
  static void yield();

  // Current state (any thread; a snapshot).
  State state() const { return static_cast<State>(state_.load()); }
  // True once stop() has been called.
  bool stop_requested() const { return stop_flag_.load(); }
  // True when the calling thread is this object's thread.
  bool is_self() const;

 protected:
  // The thread's body; its result is the thread's result.
  virtual int run() = 0;

 private:
  static ACE_THR_FUNC_RETURN entry(void* object);
  void open_gate(ACE_thread_t id);
  void wait_gate();

  std::atomic<int> state_{state_is_inited};
  std::atomic<bool> stop_flag_{false};
  int group_ = -1;  // written by start() before the thread can be stopped or joined
  std::size_t stack_size_ = 0;

  // Start gate: opened by the new thread once it runs. A condition rather than a mutex held
  // across threads, because a mutex may only be released by the thread that took it.
  mutable ACE_Thread_Mutex gate_lock_;
  ACE_Condition<ACE_Thread_Mutex> gate_opened_;
  bool gate_open_ = false;      // guarded by gate_lock_
  ACE_thread_t thread_id_{};    // guarded by gate_lock_
  bool has_id_ = false;         // guarded by gate_lock_

  ACE_Thread_Mutex join_lock_;
  bool joined_ = false;  // guarded by join_lock_
};

}  // namespace thread_util
