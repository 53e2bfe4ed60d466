// Thousands of short-lived clients leave the server as they found it.
#include "teq/buffer.h"
#include "teq/connection_table.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/eventually.h"
#include "testing/proc_status.h"

namespace teq {
namespace {

// A field of /proc/self/status ("Threads", "VmRSS" in kB).
long status_field(const std::string& name) { return test_support::ProcStatus(::getpid(), name); }

struct Counter {
  std::atomic<int> stops{0};
  void on(IPC_Message m) {
    if (m.id() == CONN_STOP_ID) ++stops;
  }
};

TEST(Churn, ThreadsAndMemoryStayFlat) {
  // TEQ_CHURN_CYCLES raises the count (10000 for the long run); the normal run stays short.
  const char* env = std::getenv("TEQ_CHURN_CYCLES");
  const int cycles = env ? std::atoi(env) : 3000;
  const int warmup = 200;

  Counter counter;
  SOCK_Acceptor server(0);
  server.insert_cb(CONN_STOP_ID, Call_Mem_Fun_ID<Counter>(&counter, &Counter::on));
  server.set_processor(10, 60.0);
  server.set_recver(60.0);
  server.set_sender(5, 30.0);
  ASSERT_TRUE(server.start(0.05));

  auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      SOCK_Connector client(server.port(), "127.0.0.1", false, 0.1);
      ASSERT_EQ(client.connect(2.0, 0.1), RESULT_OK);
    }
  };
  // Stopped connections are reaped as the acceptor wakes (every 0.05 s here); the last
  // accepted one may still be in its handshake. Only the server's own objects remain then.
  auto settle = [&] {
    test_support::Eventually(
        [&] { return server.connection_count() == 0 && Connection_Table::instance().size() == 0; }, 3000);
  };

  cycle(warmup);
  settle();
  long threads_before = status_field("Threads");
  long rss_before = status_field("VmRSS");
  std::size_t table_before = Connection_Table::instance().size();
  std::size_t blocks_before = Buffer::instance().live_blocks();

  auto t0 = std::chrono::steady_clock::now();
  cycle(cycles);
  settle();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_LE(status_field("Threads"), threads_before);
  EXPECT_EQ(Connection_Table::instance().size(), table_before);
  EXPECT_EQ(table_before, 0u);
  EXPECT_EQ(Buffer::instance().live_blocks(), blocks_before);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer runtimes keep freed memory in quarantine; there LeakSanitizer and the counts
  // above stand in for the resident size.
  EXPECT_LT(status_field("VmRSS") - rss_before, 8 * 1024) << "kB grown over " << cycles << " clients";
#endif
  EXPECT_GE(counter.stops.load(), warmup + cycles - 5);
  std::printf("%d connect/handshake/close cycles in %.2f s; threads %ld; RSS %ld kB -> %ld kB\n", cycles,
              seconds, status_field("Threads"), rss_before, status_field("VmRSS"));
}

}  // namespace
}  // namespace teq
