// Processor and Processor_Imp: where messages leave the library and reach application
// callbacks, at once in the dispatching thread or through a queue and a thread of its own.
#pragma once

#include "teq/callback.h"
#include "teq/ipc_message.h"
#include "thread_util/queue.h"
#include "thread_util/thread.h"

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace teq {

class Processor_Imp;

// A cheap handle: copies share one reference-counted Processor_Imp, so callbacks registered
// on any copy serve all. Every operation is safe from any thread.
class Processor {
 public:
  Processor();
  // Shares p's implementation.
  Processor(const Processor& p);
  Processor& operator=(const Processor& p);
  virtual ~Processor();

  // Filter, then callbacks at once (1) or queued (2); 0 when the queue stayed full for the
  // time-out, -6 when the filter rejected the message.
  virtual int dispatch(const Message_Handle& mh, double timeout);
  // Registers a clone of cf for id (0: every message); an equal callback is not added twice.
  virtual void insert_cb(int id, const Callback_Interface& cf);
  // Removes and destroys every callback of id equal to cf.
  virtual void remove_cb(int id, const Callback_Interface& cf);
  // Installs a clone of ff as the filter (replacing the previous one).
  virtual void insert_fl(const Callback_Interface& ff);
  // Removes the filter, whatever ff is.
  virtual void remove_fl(const Callback_Interface& ff);
  // Creates the queue (qsize messages, 0 = unbounded) and starts the processor thread, which
  // waits timeout seconds per get; a second call changes only the time-out. Returns once the
  // thread runs: true, or false when the thread could not be started.
  virtual bool start(int qsize, double timeout);

  // Dispatches msgs[0..count) in order as dispatch() does each, handing them to the queue
  // together (one wake-up of the processor thread) when no filter is set. *done gets how many
  // were dispatched or filtered; the result is that of the last one tried: 0 when the queue
  // stayed full for the time-out (msgs[*done] and after are not dispatched).
  int dispatch_batch(const Message_Handle* msgs, std::size_t count, double timeout, std::size_t* done);

  // True when both handles share one implementation.
  bool same_processor(const Processor& other) const { return imp_ == other.imp_; }

 protected:
  Processor_Imp* imp_;
};

class Processor_Imp : public thread_util::Thread {
 public:
  Processor_Imp();
  // Ends the processor thread promptly (its queue is closed, whatever its time-out), then
  // destroys the queue, the filter and every callback.
  ~Processor_Imp() override;

  void up();
  // Destroys the implementation when the count falls below 1.
  void down();

  int dispatch(const Message_Handle& mh, double timeout);
  int dispatch_batch(const Message_Handle* msgs, std::size_t count, double timeout, std::size_t* done);
  void insert_cb(int id, const Callback_Interface& cf);
  void remove_cb(int id, const Callback_Interface& cf);
  void insert_fl(const Callback_Interface& ff);
  void remove_fl(const Callback_Interface& ff);
  bool start(int qsize, double timeout);

  // Runs the callbacks of mh's id, then those of id 0, under the call lock.
  void call(const Message_Handle& mh);

 protected:
  int run() override;

 private:
  using Callback_Ptr = std::shared_ptr<Callback_Interface>;
  using Callback_List = std::vector<Callback_Ptr>;
  // A list is never changed once published: insert and remove publish a new one, so a pass
  // holds the list it started with without copying it.
  using Callback_Snapshot = std::shared_ptr<const Callback_List>;

  void call(int id, const Message_Handle& mh);
  bool still_registered(int id, const Callback_Ptr& cb);

  std::atomic<int> ref_count_{0};

  ACE_Thread_Mutex callback_lock_;
  std::map<int, Callback_Snapshot> callbacks_;  // guarded by callback_lock_
  // Counts the lists published, so that a pass asks whether a callback is still registered
  // only when the registrations changed since it began.
  std::atomic<std::uint64_t> registrations_changed_{0};  // written under callback_lock_

  // The filter may change while messages are dispatched: dispatch takes its own reference
  // under the lock and calls it outside.
  ACE_Thread_Mutex filter_lock_;
  Callback_Ptr filter_;                  // guarded by filter_lock_
  std::atomic<bool> has_filter_{false};

  // Held while the callbacks of one message run; re-entrant so that a callback may dispatch
  // to its own processor.
  ACE_Recursive_Thread_Mutex call_lock_;

  ACE_Thread_Mutex start_lock_;
  std::atomic<thread_util::queue<IPC_Message>*> queue_{nullptr};  // set once under start_lock_
  std::atomic<double> queue_timeout_{-1.0};
};

}  // namespace teq
