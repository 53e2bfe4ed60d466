/*
 * Tests of Processor's dispatch: which callbacks a message reaches and in what order, how equal
 * registrations collapse, how a filter rejects, how a started processor queues by priority and
 * times out when full, and what happens when registrations change during a pass. Tagged callbacks
 * append "tag:id" to a shared log that each case compares with an expected sequence. Gate holds
 * the processor's thread inside a callback, so the test can queue messages or change registrations
 * behind it before releasing it. Until start is called, dispatch runs the callbacks on the
 * caller's thread and returns RESULT_OK, so each log can be checked right after the call.
 */
#include "teq/processor.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace teq {
namespace {

using Clock = std::chrono::steady_clock;

// Callbacks that record "<tag>:<id>" into a shared log.
struct Tagged {
  std::string tag;
  std::vector<std::string>* log;
  void on(IPC_Message m) { log->push_back(tag + ":" + std::to_string(m.id())); }
};

struct By_Reference {
  int calls = 0;
  int on(const IPC_Message& m) { return calls += m.id(); }
};

struct Id_Filter {
  int refused;
  bool pass(IPC_Message m) { return m.id() != refused; }
};

TEST(Processor, CallsIdThenZeroInRegistrationOrder) {
  std::vector<std::string> log;
  Tagged zero{"zero", &log}, two{"two", &log}, second_two{"two'", &log};
  Processor p;
  p.insert_cb(0, Call_Mem_Fun_ID<Tagged>(&zero, &Tagged::on));
  p.insert_cb(2, Call_Mem_Fun_ID<Tagged>(&two, &Tagged::on));
  p.insert_cb(2, Call_Mem_Fun_ID<Tagged>(&second_two, &Tagged::on));
  p.insert_cb(2, Call_Mem_Fun_ID<Tagged>(&two, &Tagged::on));  // equal: not added again
  // Registrations are shared both ways: the id-5 callback added to copy shows up in p's dispatch
  // of 5, and the removal from p below changes what copy calls.
  Processor copy(p);                                          // shares the callbacks
  copy.insert_cb(5, Call_Mem_Fun_ID<Tagged>(&two, &Tagged::on));  // same object, other id

  struct Case {
    int id;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {2, {"two:2", "two':2", "zero:2"}},
      {0, {"zero:0", "zero:0"}},  // id 0 meets the id-0 callbacks twice
      {5, {"two:5", "zero:5"}},
      {9, {"zero:9"}},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(p.dispatch(IPC_Message(c.id, PRIORITY_DEFAULT), 0), RESULT_OK);
    EXPECT_EQ(log, c.expected) << "id " << c.id;
  }

  // After this removal only second_two and zero stay under id 2, which is what copy's dispatch
  // must show.
  p.remove_cb(2, Call_Mem_Fun_ID<Tagged>(&two, &Tagged::on));
  p.remove_cb(2, Call_Mem_Fun_ID<Tagged>(&two, &Tagged::on));  // not registered: harmless
  log.clear();
  copy.dispatch(IPC_Message(2, PRIORITY_DEFAULT), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"two':2", "zero:2"}));
}

TEST(Processor, DeducedCallbacksTakeReferencesAndCompareEqual) {
  By_Reference target;
  Processor p;
  p.insert_cb(3, make_callback(&target, &By_Reference::on));
  p.insert_cb(3, make_callback(&target, &By_Reference::on));  // equal: one registration
  EXPECT_EQ(p.dispatch(IPC_Message(3, PRIORITY_DEFAULT), 0), RESULT_OK);
  // One dispatch of id 3 adds 3 to calls; if the second registration had been kept, calls would be
  // 6.
  EXPECT_EQ(target.calls, 3);
}

TEST(Processor, FilterRejectsWithMinusSix) {
  std::vector<std::string> log;
  Tagged zero{"zero", &log};
  Id_Filter filter{5};
  Processor p;
  p.insert_cb(0, Call_Mem_Fun_ID<Tagged>(&zero, &Tagged::on));
  p.insert_fl(Call_Mem_Fun_Filter<Id_Filter>(&filter, &Id_Filter::pass));
  EXPECT_EQ(p.dispatch(IPC_Message(5, PRIORITY_DEFAULT), 0), RESULT_FILTERED);
  EXPECT_EQ(p.dispatch(IPC_Message(6, PRIORITY_DEFAULT), 0), RESULT_OK);
  // The rejected message reached no callback: only id 6 is logged.
  EXPECT_EQ(log, (std::vector<std::string>{"zero:6"}));
  p.remove_fl(Call_Mem_Fun_Filter<Id_Filter>(&filter, &Id_Filter::pass));
  EXPECT_EQ(p.dispatch(IPC_Message(5, PRIORITY_DEFAULT), 0), RESULT_OK);
}

// Another thread inserts and removes the filter without pause, so each dispatch must see either
// state and never anything else.
TEST(Processor, FilterMayChangeWhileDispatching) {
  Id_Filter filter{5};
  Processor p;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    while (!done.load()) {
      p.insert_fl(Call_Mem_Fun_Filter<Id_Filter>(&filter, &Id_Filter::pass));
      p.remove_fl(Call_Mem_Fun_Filter<Id_Filter>(&filter, &Id_Filter::pass));
    }
  });
  for (int i = 0; i < 5000; ++i) {
    int r = p.dispatch(IPC_Message(5, PRIORITY_DEFAULT), 0);
    ASSERT_TRUE(r == RESULT_OK || r == RESULT_FILTERED) << r;
  }
  done = true;
  changer.join();
}

// Blocks the processor thread in its first callback until released; records arrival order.
class Gate {
 public:
  // Records the id and signals entry before blocking, so wait_entered can return while this
  // callback still holds the thread.
  void on(IPC_Message m) {
    std::unique_lock<std::mutex> lock(mutex_);
    order_.push_back(m.id());
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns false after 5 s, so a stuck processor fails the test instead of hanging it.
  bool wait_count(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return order_.size() >= n; });
  }
  std::vector<int> order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::vector<int> order_;
};

TEST(Processor, QueueFullTimesOutAndOrdersByPriorityThenArrival) {
  Gate gate;
  auto p = std::make_unique<Processor>();
  p->insert_cb(0, Call_Mem_Fun_ID<Gate>(&gate, &Gate::on));
  // Ten queue places: message 100 leaves the queue for the callback, and the ten queued below fill
  // it.
  p->start(10, 60.0);
  ASSERT_EQ(p->dispatch(IPC_Message(100, PRIORITY_DEFAULT), 0), RESULT_QUEUED);
  gate.wait_entered();  // the thread now holds message 100 in its callback

  // Ten queued while the callback is blocked: priorities 1, 3, 2, then ordinary ones and a
  // notification-like message of priority 3 after them.
  const std::pair<int, PRIORITY> queued[] = {
      {1, PRIORITY_LOW},     {3, PRIORITY_HIGH},    {2, PRIORITY_MEDIUM}, {40, PRIORITY_DEFAULT},
      {41, PRIORITY_DEFAULT}, {42, PRIORITY_DEFAULT}, {43, PRIORITY_DEFAULT}, {44, PRIORITY_DEFAULT},
      {45, PRIORITY_DEFAULT}, {10, PRIORITY_HIGH}};
  for (const auto& [id, pr] : queued) ASSERT_EQ(p->dispatch(IPC_Message(id, pr), 0), RESULT_QUEUED);

  auto t0 = Clock::now();
  // With the queue full, even a high-priority message waits its full 0.3 s and is refused; the
  // lower bound of 0.28 allows for timer slack.
  EXPECT_EQ(p->dispatch(IPC_Message(99, PRIORITY_HIGH), 0.3), RESULT_TIMEOUT);
  double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GE(waited, 0.28);
  EXPECT_LT(waited, 2.0);

  gate.open();
  ASSERT_TRUE(gate.wait_count(11));
  // 100 was already taken; then HIGH (3, 10) in arrival order, MEDIUM 2, LOW 1, and the DEFAULT
  // messages last, so DEFAULT ranks below LOW here.
  EXPECT_EQ(gate.order(), (std::vector<int>{100, 3, 10, 2, 1, 40, 41, 42, 43, 44, 45}));

  // The last handle ends the thread promptly although its queue time-out is 60 s.
  t0 = Clock::now();
  p.reset();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
}

// A callback that removes itself and registers another while a pass is running.
struct Self_Remover {
  Processor* p;
  std::vector<std::string>* log;
  Tagged* late;
  void on(IPC_Message m) {
    log->push_back("self");
    // Removing and inserting from inside a pass must neither deadlock nor disturb the pass in
    // progress.
    p->remove_cb(0, Call_Mem_Fun_ID<Self_Remover>(this, &Self_Remover::on));
    p->insert_cb(0, Call_Mem_Fun_ID<Tagged>(late, &Tagged::on));
  }
};

TEST(Processor, CallbacksMayChangeRegistrationsDuringAPass) {
  std::vector<std::string> log;
  Processor p;
  Tagged late{"late", &log}, victim{"victim", &log};
  Self_Remover remover{&p, &log, &late};
  // victim is removed by a callback registered before it: it must be skipped.
  struct Remover_Of_Victim {
    Processor* p;
    Tagged* victim;
    void on(IPC_Message) { p->remove_cb(0, Call_Mem_Fun_ID<Tagged>(victim, &Tagged::on)); }
  } remover_of_victim{&p, &victim};
  p.insert_cb(0, Call_Mem_Fun_ID<Self_Remover>(&remover, &Self_Remover::on));
  p.insert_cb(0, Call_Mem_Fun_ID<Remover_Of_Victim>(&remover_of_victim, &Remover_Of_Victim::on));
  p.insert_cb(0, Call_Mem_Fun_ID<Tagged>(&victim, &Tagged::on));
  p.dispatch(IPC_Message(7, PRIORITY_DEFAULT), 0);
  // The first pass calls only "self": late, added during the pass, waits for the next one, and
  // victim is skipped because an earlier callback removed it.
  EXPECT_EQ(log, (std::vector<std::string>{"self"}));
  log.clear();
  p.dispatch(IPC_Message(7, PRIORITY_DEFAULT), 0);
  // On the second pass self is gone, remover_of_victim removes nothing that is still registered,
  // and late runs.
  EXPECT_EQ(log, (std::vector<std::string>{"late:7"}));
}


TEST(Processor, CallbackRemovedByAnotherThreadDuringAPassIsNotCalledAfterwards) {
  // The application removes a callback (say, before destroying its object) while the
  // processor thread is in an earlier callback of the same pass.
  Gate gate;
  std::vector<std::string> log;
  Tagged victim{"victim", &log};
  Processor p;
  p.insert_cb(0, Call_Mem_Fun_ID<Gate>(&gate, &Gate::on));
  p.insert_cb(0, Call_Mem_Fun_ID<Tagged>(&victim, &Tagged::on));
  ASSERT_TRUE(p.start(10, 60.0));
  ASSERT_EQ(p.dispatch(IPC_Message(8, PRIORITY_DEFAULT), 0), RESULT_QUEUED);
  gate.wait_entered();
  // Removed while the gate holds the pass on message 8, before victim's turn comes.
  p.remove_cb(0, Call_Mem_Fun_ID<Tagged>(&victim, &Tagged::on));
  gate.open();
  ASSERT_EQ(p.dispatch(IPC_Message(9, PRIORITY_DEFAULT), 0), RESULT_QUEUED);
  // Seeing message 9 means the pass on 8 has finished, so an empty log shows victim was never
  // called.
  ASSERT_TRUE(gate.wait_count(2));  // the first pass has ended
  EXPECT_EQ(log, std::vector<std::string>{});
}
}  // namespace
}  // namespace teq
