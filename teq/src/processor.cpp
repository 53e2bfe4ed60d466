/*
 * Runs message callbacks either in the caller's thread or on a processor thread. Processor is a
 * handle to a reference-counted Processor_Imp and forwards every call to it. dispatch() first
 * applies an optional filter. Without a queue it then calls the callbacks at once; after start()
 * it instead queues the message, and run() hands it to the callbacks. Callbacks are kept per
 * message id in copy-on-write lists under callback_lock_. Each pass calls the callbacks for the
 * message's own id, then those registered under id 0. registrations_changed_ lets a running pass
 * notice callbacks removed while it runs.
 */
#include "teq/processor.h"

#include "teq/debug.h"

#include <ace/Guard_T.h>

#include <cstdint>

namespace teq {

namespace {
// How long the processor watches its empty queue before it sleeps: about one request and
// reply between two peers on one host, so that a peer sending its next command at once finds
// the processor awake. An idle processor spends it once after its last message.
constexpr double WATCH_BEFORE_SLEEP = 50e-6;

// Truncates a pointer to unsigned, for the %x trace output only.
unsigned ptr_bits(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

// ---- Processor ----

Processor::Processor() : imp_(new Processor_Imp) {
  TEQ_TRACE("Processor::Processor()");
  // The new handle takes its own reference to the Processor_Imp created above.
  imp_->up();
  TEQ_DEBUG(TRACE_LIFECYCLE, "Create Processor_Imp  %x (in %x)", ptr_bits(imp_), ptr_bits(this));
}

Processor::Processor(const Processor& p) : imp_(p.imp_) {
  TEQ_TRACE("Processor::Processor(Processor& p)");
  imp_->up();
  TEQ_DEBUG(TRACE_LIFECYCLE, "Make a copy of the Processor_imp %x (from %x to %x)", ptr_bits(imp_),
            ptr_bits(&p), ptr_bits(this));
}

Processor& Processor::operator=(const Processor& p) {
  TEQ_TRACE("Processor::operator=(Processor& p)");
  // Assigning a handle that shares the same implementation changes nothing. Otherwise the new
  // implementation gains a reference before the old one loses its own.
  if (imp_ != p.imp_) {
    Processor_Imp* old = imp_;
    imp_ = p.imp_;
    imp_->up();
    old->down();
    TEQ_DEBUG(TRACE_LIFECYCLE, "Make a copy of the Processor_imp %x (from %x to %x)",
              ptr_bits(imp_), ptr_bits(&p), ptr_bits(this));
  }
  return *this;
}

Processor::~Processor() { imp_->down(); }

// Every Processor member forwards to the shared implementation, so all copies of a handle see the
// same callbacks, filter and queue.
int Processor::dispatch(const Message_Handle& mh, double timeout) { return imp_->dispatch(mh, timeout); }
void Processor::insert_cb(int id, const Callback_Interface& cf) { imp_->insert_cb(id, cf); }
void Processor::remove_cb(int id, const Callback_Interface& cf) { imp_->remove_cb(id, cf); }
void Processor::insert_fl(const Callback_Interface& ff) { imp_->insert_fl(ff); }
void Processor::remove_fl(const Callback_Interface& ff) { imp_->remove_fl(ff); }
bool Processor::start(int qsize, double timeout) { return imp_->start(qsize, timeout); }
int Processor::dispatch_batch(const Message_Handle* msgs, std::size_t count, double timeout,
                              std::size_t* done) {
  return imp_->dispatch_batch(msgs, count, timeout, done);
}

// ---- Processor_Imp ----

Processor_Imp::Processor_Imp() = default;

Processor_Imp::~Processor_Imp() {
  TEQ_TRACE("Processor_Imp::~Processor_Imp()");
  // A state other than state_is_inited means the thread was started. It must be stopped and joined
  // before the queue it reads is deleted.
  thread_util::queue<IPC_Message>* q = queue_.load();
  if (state() != state_is_inited) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Stop the Processor thread");
    stop();
    // Closing wakes the thread at once whatever its queue time-out and lets it leave after
    // the messages already queued.
    if (q != nullptr) q->close();
    join();
  }
  if (q != nullptr) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Delete the Processor Message queue");
    delete q;
  }
  {
    ACE_Guard<ACE_Thread_Mutex> guard(filter_lock_);
    filter_.reset();
  }
  ACE_Guard<ACE_Thread_Mutex> guard(callback_lock_);
  // Drops the map's reference to each list. A pass still running elsewhere keeps its own snapshot
  // alive.
  for (auto& [id, list] : callbacks_) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Deleting Processor callbeck list for Message ID = %d  callbacks no = %d",
              id, static_cast<int>(list ? list->size() : 0));
    list.reset();
  }
  callbacks_.clear();
}

void Processor_Imp::up() {
  TEQ_TRACE("Processor_Imp::up()");
  int count = ref_count_.fetch_add(1) + 1;
  TEQ_DEBUG(TRACE_LIFECYCLE, "Ref count %d ", count);
}

void Processor_Imp::down() {
  TEQ_TRACE("Processor_Imp::down()");
  int count = ref_count_.fetch_sub(1) - 1;
  TEQ_DEBUG(TRACE_LIFECYCLE, "Ref count %d ", count);
  // The last reference deletes the implementation, whose destructor stops the thread.
  if (count < 1) {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Ref count is zero - delete the Processor_Imp");
    delete this;
  }
}

void Processor_Imp::insert_fl(const Callback_Interface& ff) {
  TEQ_TRACE("Processor_Imp::insert_fl(Callback_Interface& ff)");
  // The filter is cloned before the lock is taken. Only one filter exists, and a later insert
  // replaces it.
  Callback_Ptr filter(ff.clone());
  ACE_Guard<ACE_Thread_Mutex> guard(filter_lock_);
  filter_ = std::move(filter);
  // has_filter_ lets dispatch skip filter_lock_ entirely while no filter is set.
  has_filter_ = true;
}

// The argument is ignored: whatever filter is set gets removed.
void Processor_Imp::remove_fl(const Callback_Interface& /*ff*/) {
  TEQ_TRACE("Processor_Imp::remove_fl(Callback_Interface& ff)");
  ACE_Guard<ACE_Thread_Mutex> guard(filter_lock_);
  filter_.reset();
  has_filter_ = false;
}

void Processor_Imp::insert_cb(int id, const Callback_Interface& cf) {
  TEQ_TRACE("Processor_Imp::insert_cb(int id, Callback_Interface& cf)");
  ACE_Guard<ACE_Thread_Mutex> guard(callback_lock_);
  // Builds a new list and publishes it in place of the old one, so a pass holding the old snapshot
  // is not disturbed. A callback that compares equal to one already registered is not added a
  // second time.
  Callback_Snapshot& current = callbacks_[id];
  auto list = std::make_shared<Callback_List>();
  if (current) {
    for (const Callback_Ptr& cb : *current) {
      if (*cb == cf) {
        TEQ_DEBUG(TRACE_LIFECYCLE, "Callback already exists - do NOT add it again");
        return;
      }
    }
    list->reserve(current->size() + 1);
    *list = *current;
  } else {
    TEQ_DEBUG(TRACE_LIFECYCLE, "Create new List for Message ID = %d  ", id);
  }
  list->emplace_back(cf.clone());
  TEQ_DEBUG(TRACE_LIFECYCLE, "Insert callback for Message ID = %d - callback object %x", id,
            ptr_bits(list->back().get()));
  current = std::move(list);
  ++registrations_changed_;
}

// Removes every entry that compares equal to cf. When nothing matched, the old list and the
// counter are left alone, so running passes need not re-check.
void Processor_Imp::remove_cb(int id, const Callback_Interface& cf) {
  TEQ_TRACE("Processor_Imp::remove_cb(int id, Callback_Interface& cf)");
  ACE_Guard<ACE_Thread_Mutex> guard(callback_lock_);
  auto found = callbacks_.find(id);
  if (found == callbacks_.end() || !found->second) return;
  auto list = std::make_shared<Callback_List>();
  for (const Callback_Ptr& cb : *found->second) {
    if (*cb == cf) {
      TEQ_DEBUG(TRACE_LIFECYCLE, "Remove callback for Message ID = %d - callback object %x", id,
                ptr_bits(cb.get()));
    } else {
      list->push_back(cb);
    }
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "List for Message ID = %d has %d number of callbacks ", id,
            static_cast<int>(list->size()));
  if (list->size() == found->second->size()) return;
  found->second = std::move(list);
  ++registrations_changed_;
}

int Processor_Imp::dispatch(const Message_Handle& mh, double timeout) {
  TEQ_TRACE("Processor_Imp::dispatch(Message_Handle mh, double timeout)");
  if (has_filter_.load()) {
    Callback_Ptr filter;
    {
      ACE_Guard<ACE_Thread_Mutex> guard(filter_lock_);
      // The copy keeps the filter alive even if remove_fl runs during the call below.
      filter = filter_;
    }
    if (filter && !(*filter)(mh)) {
      TEQ_DEBUG(TRACE_DETAIL, "Message did NOT pass filter - id = %d", mh.id());
      return RESULT_FILTERED;
    }
  }
  thread_util::queue<IPC_Message>* q = queue_.load();
  // With no queue, the callbacks run in the caller's thread before dispatch returns.
  if (q == nullptr) {
    call(mh);
    return RESULT_OK;
  }
  // Returns RESULT_TIMEOUT when the queue stays full for the whole timeout.
  return q->put(mh, timeout) ? RESULT_QUEUED : RESULT_TIMEOUT;
}

int Processor_Imp::dispatch_batch(const Message_Handle* msgs, std::size_t count, double timeout,
                                  std::size_t* done) {
  thread_util::queue<IPC_Message>* q = queue_.load();
  // Without a queue, or with a filter, each message goes through dispatch() in turn, stopping at
  // the first timeout. With 3 messages and a timeout on the second, *done is 1. Filtered messages
  // still count as done.
  if (q == nullptr || has_filter_.load()) {
    int r = RESULT_OK;
    for (*done = 0; *done < count; ++*done) {
      r = dispatch(msgs[*done], timeout);
      if (r == RESULT_TIMEOUT) break;
    }
    return r;
  }
  TEQ_TRACE("Processor_Imp::dispatch_batch(Message_Handle* msgs, size_t count, double timeout)");
  *done = q->put_all(msgs, count, timeout);
  return *done == count ? RESULT_QUEUED : RESULT_TIMEOUT;
}

bool Processor_Imp::start(int qsize, double timeout) {
  TEQ_TRACE("Processor_Imp::start(int qsize, double timeout)");
  ACE_Guard<ACE_Thread_Mutex> guard(start_lock_);
  // The timeout is replaced on every call. The queue is created only once, so qsize counts only on
  // the first call.
  queue_timeout_ = timeout;
  if (queue_.load() == nullptr) {
    TEQ_DEBUG(TRACE_DETAIL, "Create Processor Message Queue ");
    // The queue exists before Thread::start, so run() always finds it.
    queue_ = new thread_util::queue<IPC_Message>(qsize);
    queue_.load()->set_watch(WATCH_BEFORE_SLEEP);
  }
  if (state() == state_is_inited) {
    TEQ_DEBUG(TRACE_DETAIL, "Start the Processor thread now");
    if (!Thread::start()) {
      TEQ_DEBUG(TRACE_ERROR, "The Processor thread could not be started");
      return false;
    }
    while (state() == state_is_starting) Thread::yield();
  }
  return true;
}

// The stop flag is checked only when get brings no valid message. Messages already queued are
// therefore still handed on before the thread leaves.
int Processor_Imp::run() {
  TEQ_TRACE("Processor_Imp::run()");
  TEQ_DEBUG(TRACE_LIFECYCLE, "Processor thread is STARTED");
  thread_util::queue<IPC_Message>* q = queue_.load();
  for (;;) {
    IPC_Message msg;
    if (q->get(msg, queue_timeout_.load()) && msg.valid()) {
      TEQ_DEBUG(TRACE_TRAFFIC, "Got message to dispatch ID=%d  \tno=%d", msg.id(),
                static_cast<int>(msg.no()));
      call(msg);
    } else if (Thread::is_stopped()) {
      break;
    }
  }
  TEQ_DEBUG(TRACE_LIFECYCLE, "Processor thread is STOPPED");
  return 0;
}

void Processor_Imp::call(const Message_Handle& mh) {
  // One pass at a time across threads. Because the mutex is recursive, a callback may dispatch
  // synchronously from the same thread.
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(call_lock_);
  call(mh.id(), mh);
  call(0, mh);
}

// Compares pointer identity, not operator==, so only the exact registered object counts.
bool Processor_Imp::still_registered(int id, const Callback_Ptr& cb) {
  ACE_Guard<ACE_Thread_Mutex> guard(callback_lock_);
  auto found = callbacks_.find(id);
  if (found == callbacks_.end() || !found->second) return false;
  for (const Callback_Ptr& registered : *found->second)
    if (registered == cb) return true;
  return false;
}

void Processor_Imp::call(int id, const Message_Handle& mh) {
  TEQ_TRACE("Processor_Imp::call(int id, Message_Handle mh)");
  // The pass runs over the list published when it began, so that callbacks may register or
  // remove callbacks (themselves too) without disturbing it; the shared pointers keep removed
  // ones alive until it ends. One added meanwhile is not in it; one removed meanwhile is
  // skipped, which needs a look at the registrations only once they changed.
  Callback_Snapshot list;
  std::uint64_t published;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(callback_lock_);
    auto found = callbacks_.find(id);
    if (found == callbacks_.end() || !found->second) return;
    list = found->second;
    // The counter is read under the same lock as the snapshot, so a change made after the snapshot
    // moves it away from published.
    published = registrations_changed_.load();
  }
  TEQ_DEBUG(TRACE_TRAFFIC, "Call  user callbacks type %d  for the message ID %d no=%u", id, mh.id(),
            mh.no());
  for (const Callback_Ptr& cb : *list) {
    // The lock is taken only once the counter has moved since the snapshot.
    if (registrations_changed_.load() != published && !still_registered(id, cb)) continue;
    (*cb)(mh);
  }
}

}  // namespace teq
