/*
 * Runs clients and servers against each other over real loopback TCP and checks the library's
 * visible behaviour: the handshake and the Connection_Info it fills on both ends, keep-alive
 * socket options, notification order when a peer dies, reconnection across a server restart,
 * queueing and time-out results, connect pacing, prompt stopping and destruction, silence at trace
 * threshold 0, and connection id roll-over. Server and Client build the two ends the way an
 * application would, each with a Recorder on id 0 that captures notifications and messages. Most
 * checks wait on those recorders, since delivery happens in library threads.
 */
#include "teq/connection_messages.h"
#include "teq/connection_table.h"
#include "teq/sock_acceptor.h"
#include "teq/sock_connection.h"
#include "teq/sock_connector.h"
#include "test_support.h"
#include "testing/eventually.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

namespace teq {
namespace {

using Clock = std::chrono::steady_clock;
using test::Recorder;

// Seconds elapsed since t, used to bound how long calls block.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A port on which nothing listens (bound, then released).
int free_port() {
  // Binding port 0 lets the system pick an unused port; closing the socket right away leaves it
  // unlistened, so connects to it are refused.
  ACE_SOCK_Acceptor probe;
  ACE_INET_Addr any(static_cast<u_short>(0));
  probe.open(any, 1);
  ACE_INET_Addr bound;
  probe.get_local_addr(bound);
  int port = bound.get_port_number();
  probe.close();
  return port;
}

// A server as the application configures one, with short time-outs; records its messages.
struct Server {
  explicit Server(int port = 0, bool queued = true) : acceptor(std::make_unique<SOCK_Acceptor>(port)) {
    acceptor->insert_cb(0, recorder.callback());
    // Without the processor, callbacks run in the threads that dispatch them.
    if (queued) acceptor->set_processor(10, 5.0);
    acceptor->set_recver(5.0);
    acceptor->set_sender(5, 5.0);
    acceptor->set_recv_buffer(130000);
  }
  bool start() { return acceptor->start(0.2); }
  int port() const { return acceptor->port(); }
  Recorder recorder;
  std::unique_ptr<SOCK_Acceptor> acceptor;
};

// A client as the application configures one.
struct Client {
  Client(int port, bool recon = true, double interval = 0.1)
      : connector(std::make_unique<SOCK_Connector>(port, "localhost", recon, interval)) {
    connector->insert_cb(0, recorder.callback());
    connector->set_send_buffer(130000);
  }
  Recorder recorder;
  std::unique_ptr<SOCK_Connector> connector;
};

// The server answers every String_Message with "re:" + text.
struct Echo {
  // reply() ties the answer to the request, which the tests check through reply_no and connection.
  void on(IPC_Message m) {
    String_Message request(m);
    m.reply(String_Message("re:" + request.text()), 1.0);
  }
};

TEST(Loopback, HandshakeStartsBothSidesAndRepliesAreNumbered) {
  // The program info set here is sent in the handshake and read back from the peer's
  // Connection_Info.
  set_program_info("Tavo", "V9_2_K", "Tavo");
  Server server;
  Echo echo;
  server.acceptor->insert_cb(STRING_MESSAGE_ID, Call_Mem_Fun_ID<Echo>(&echo, &Echo::on));
  ASSERT_TRUE(server.start());
  ASSERT_GT(server.port(), 0);

  Client client(server.port());
  client.connector->start_sender(10, 5.0);
  client.connector->start_recver(5.0);
  String_Message request("L2Script go");
  // The receiver thread may connect first; either way this one is written.
  int r = client.connector->send_now(request, 5.0);
  EXPECT_EQ(r, RESULT_OK);

  ASSERT_TRUE(client.recorder.wait_id(CONN_START_ID));
  ASSERT_TRUE(server.recorder.wait_id(CONN_START_ID));
  ASSERT_TRUE(client.recorder.wait_id(STRING_MESSAGE_ID));
  for (const IPC_Message& m : client.recorder.messages()) {
    if (m.id() != STRING_MESSAGE_ID) continue;
    EXPECT_EQ(String_Message(m).text(), "re:L2Script go");
    // The reply carries the request's number as its reply number.
    EXPECT_EQ(m.reply_no(), request.no());
  }
  // CONN_START is delivered before any message from the peer.
  EXPECT_EQ(client.recorder.ids().front(), CONN_START_ID);

  Connection_Info info = client.connector->info();
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.status, INFO_OPEN);
  EXPECT_EQ(info.program_name, "Tavo");
  EXPECT_EQ(info.program_version, "V9_2_K");
  EXPECT_EQ(info.lib_version, "v00-00-05");
  EXPECT_EQ(info.remote_port, server.port());
  // The handshake is counted as a sent message, so at least two.
  EXPECT_GE(info.sent_messages, 2u);  // handshake and request

  // The server side knows the client through the handle of the notification.
  Connection_Handle server_side;
  for (const IPC_Message& m : server.recorder.messages())
    if (m.id() == CONN_START_ID) server_side = m.connection();
  Connection_Info seen = server_side.info();
  EXPECT_TRUE(seen.valid);
  // Each end's remote port is the other end's local port.
  EXPECT_EQ(seen.remote_port, info.local_port);
  EXPECT_EQ(seen.local_port, server.port());

  // Both ends keep their link alive, so that a vanished peer host is found within a minute.
  Connection_Table::Ref server_con = Connection_Table::instance().get_connection(server_side.id());
  ASSERT_TRUE(server_con);
  auto* server_sock = dynamic_cast<SOCK_Connection*>(server_con.get());
  ASSERT_NE(server_sock, nullptr);
  struct Option {
    int level;
    int name;
    int value;
  } options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                 {IPPROTO_TCP, TCP_KEEPIDLE, SOCK_Connection::KEEPALIVE_IDLE},
                 {IPPROTO_TCP, TCP_KEEPINTVL, SOCK_Connection::KEEPALIVE_INTERVAL},
                 {IPPROTO_TCP, TCP_KEEPCNT, SOCK_Connection::KEEPALIVE_COUNT}};
  // Each option is read from both the client socket and the server's accepted socket; both must
  // match the SOCK_Connection constants.
  for (const Option& o : options) {
    int value = 0;
    int length = sizeof value;
    ASSERT_EQ(client.connector->get_option(o.level, o.name, &value, &length), 0);
    EXPECT_EQ(value, o.value) << "client option " << o.name;
    value = 0;
    ASSERT_EQ(server_sock->get_option(o.level, o.name, &value, &length), 0);
    EXPECT_EQ(value, o.value) << "server option " << o.name;
  }
  // Clears the program info so later tests send empty fields.
  set_program_info("", "", "");
}

TEST(Loopback, PeerDeathGivesBrokenThenStopAndTheConnectionIsReaped) {
  Server server;
  ASSERT_TRUE(server.start());
  Connection_Handle server_side;
  {
    // Leaving this scope destroys the connector and closes its socket, which is the peer death the
    // server must notice.
    Client client(server.port());
    ASSERT_EQ(client.connector->connect(5.0, 0.1), RESULT_OK);
    ASSERT_TRUE(server.recorder.wait_id(CONN_START_ID));
    server_side = server.recorder.messages().front().connection();
    EXPECT_TRUE(server_side.info().valid);
  }
  ASSERT_TRUE(server.recorder.wait_id(CONN_STOP_ID));
  std::vector<int> ids = server.recorder.ids();
  // The accepting side does not reconnect, so BROKEN is followed directly by STOP.
  EXPECT_EQ(ids, (std::vector<int>{CONN_START_ID, CONN_BROKEN_ID, CONN_STOP_ID}));

  // Reaped on the acceptor's next wake-up: the handle then names no connection.
  test_support::Eventually([&] { return server.acceptor->connection_count() == 0; }, 5000);
  EXPECT_EQ(server.acceptor->connection_count(), 0u);
  // Once reaped, the handle names no connection, so sends report RESULT_NO_CONNECTION instead of
  // failing on a dead socket.
  EXPECT_EQ(server_side.send_now(String_Message("late"), 0.1), RESULT_NO_CONNECTION);
  EXPECT_FALSE(server_side.info().valid);
}

TEST(Loopback, AutoConnectorSurvivesServerRestart) {
  auto server = std::make_unique<Server>();
  ASSERT_TRUE(server->start());
  int port = server->port();
  SOCK_Auto_Connector client(port, "localhost", 0.1);
  Recorder events;
  client.insert_cb(0, events.callback());
  client.start_recver(1.0);
  ASSERT_TRUE(events.wait_id(CONN_START_ID));

  // Destroying the acceptor closes the link; the auto connector's receiver thread notices and
  // reports BROKEN.
  server.reset();
  ASSERT_TRUE(events.wait_id(CONN_BROKEN_ID));
  // A new server on the same port is what the connector keeps retrying against at its 0.1 s
  // interval.
  server = std::make_unique<Server>(port);
  ASSERT_TRUE(server->start());
  ASSERT_TRUE(events.wait_id(CONN_RECONNECTED_ID));
  EXPECT_EQ(events.ids(), (std::vector<int>{CONN_START_ID, CONN_BROKEN_ID, CONN_RECONNECTED_ID}));
  // The restart counts as exactly one reconnection.
  EXPECT_EQ(client.info().reconnected, 1u);
  EXPECT_EQ(client.send_now(String_Message("after restart"), 2.0), RESULT_OK);
  ASSERT_TRUE(server->recorder.wait_id(STRING_MESSAGE_ID));

  auto t0 = Clock::now();
  client.stop();
  // Stopping does not wait out the receiver's 1.0 s time-out.
  EXPECT_LT(since(t0), 1.0);
  EXPECT_EQ(client.send_now(String_Message("x"), 0.1), RESULT_STOPPED);
}

TEST(Loopback, ServerStartingLateAndQueueResults) {
  int port = free_port();
  Client client(port);
  // The receiver thread keeps trying for 30 s; a send keeps to its own time-out meanwhile.
  client.connector->start_recver(30.0);

  auto t0 = Clock::now();
  // With no server, send_now waits its own 0.5 s and then times out, even though the receiver
  // retries for 30 s.
  EXPECT_EQ(client.connector->send_now(String_Message("early"), 0.5), RESULT_TIMEOUT);
  double waited = since(t0);
  EXPECT_GE(waited, 0.45);
  EXPECT_LT(waited, 2.0);

  // The sender thread holds one message and keeps trying; two more fill the queue, and the
  // next send finds it full for its whole time-out.
  client.connector->start_sender(2, 0.3);
  std::vector<std::string> queued;
  int r = RESULT_QUEUED;
  for (int i = 1; i <= 10 && r == RESULT_QUEUED; ++i) {
    t0 = Clock::now();
    r = client.connector->send(String_Message(std::to_string(i)), 0.2);
    if (r == RESULT_QUEUED) queued.push_back(std::to_string(i));
  }
  // The send that finds the queue full waits its whole 0.2 s before timing out.
  EXPECT_EQ(r, RESULT_TIMEOUT);
  EXPECT_GE(since(t0), 0.19);
  EXPECT_GE(queued.size(), 2u);
  EXPECT_LE(queued.size(), 3u);

  // Once the server is up the queue drains in order, after the handshake.
  Server server(port);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.recorder.wait_id(STRING_MESSAGE_ID, 5.0, static_cast<int>(queued.size())));
  std::vector<std::string> texts;
  for (const IPC_Message& m : server.recorder.messages())
    if (m.id() == STRING_MESSAGE_ID) texts.push_back(String_Message(m).text());
  // Queued messages arrive in the order they were sent.
  EXPECT_EQ(texts, queued);
  ASSERT_TRUE(client.recorder.wait_id(CONN_START_ID));

  client.connector->stop();
  // After stop, even a zero time-out send reports RESULT_STOPPED rather than a timeout.
  EXPECT_EQ(client.connector->send(String_Message("5"), 0), RESULT_STOPPED);
}

TEST(Loopback, ReadTimeOutLeavesTheLinkOpen) {
  Server server;
  Echo echo;
  server.acceptor->insert_cb(STRING_MESSAGE_ID, Call_Mem_Fun_ID<Echo>(&echo, &Echo::on));
  ASSERT_TRUE(server.start());
  SOCK_Connector client(server.port(), "127.0.0.1", false, 0.1);
  ASSERT_EQ(client.connect(2.0, 0.1), RESULT_OK);

  IPC_Message got;
  auto t0 = Clock::now();
  // A read time-out returns RESULT_TIMEOUT after the full wait and leaves got invalid without
  // breaking the link.
  EXPECT_EQ(client.recv_now(got, 0.2), RESULT_TIMEOUT);
  EXPECT_GE(since(t0), 0.19);
  EXPECT_FALSE(got.valid());
  EXPECT_EQ(client.info().status, INFO_OPEN);

  String_Message request("direct");
  ASSERT_EQ(client.send_now(request, 1.0), RESULT_OK);
  ASSERT_EQ(client.recv_now(got, 2.0), RESULT_OK);
  EXPECT_EQ(String_Message(got).text(), "re:direct");
  EXPECT_EQ(got.reply_no(), request.no());
  // A message received on a connection carries that connection's handle.
  EXPECT_EQ(got.connection(), client.get_handle());
}

TEST(Loopback, ConnectorWithoutReconnectionStops) {
  Client client(free_port(), false);
  // Without reconnection the first failure reports RESULT_BROKEN, later sends RESULT_STOPPED, and
  // the CONN_STOP notification follows.
  EXPECT_EQ(client.connector->send_now(String_Message("x"), 0.5), RESULT_BROKEN);
  EXPECT_EQ(client.connector->send_now(String_Message("x"), 0.5), RESULT_STOPPED);
  EXPECT_TRUE(client.recorder.wait_id(CONN_STOP_ID, 1.0));
}

TEST(Loopback, ConnectAttemptsFollowTheInterval) {
  struct Case {
    double timeout;
    double interval;
    int min_attempts;
    int max_attempts;
  };
  // Attempts are made at the start and then every interval until the time-out: 1.0 / 0.25 + 1
  // gives 5, with margin 4 to 6. An interval of 10 s longer than the 0.6 s time-out is cut to it,
  // giving an attempt at 0 and one at 0.6.
  const Case cases[] = {
      {0.0, 0.5, 1, 1},   // exactly one attempt
      {1.0, 0.25, 4, 6},  // about timeout / interval + 1
      {0.6, 10.0, 2, 2},  // the interval is cut to the time-out
  };
  int port = free_port();
  for (const Case& c : cases) {
    // The interval given here is overridden by the one passed to connect below.
    SOCK_Connector connector(port, "127.0.0.1", true, 0.5);
    // Connect failures are traced at threshold 2 with the refusal reason.
    test::Trace_Capture trace(2);
    auto t0 = Clock::now();
    EXPECT_EQ(connector.connect(c.timeout, c.interval), RESULT_TIMEOUT);
    double waited = since(t0);
    EXPECT_GE(waited, c.timeout * 0.95);
    EXPECT_LT(waited, c.timeout + 1.0);
    EXPECT_GE(connector.connect_attempts(), c.min_attempts) << c.timeout;
    EXPECT_LE(connector.connect_attempts(), c.max_attempts) << c.timeout;
    EXPECT_NE(trace.text().find("Connect failed  (Client : Connection refused)"), std::string::npos)
        << trace.text();
  }
}

TEST(Loopback, AcceptorPortRulesAndStopping) {
  Server first;
  ASSERT_TRUE(first.start());
  // start succeeds only from the initial state, so a second start fails.
  EXPECT_FALSE(first.start());  // only from state 0

  Server taken(first.port());
  EXPECT_FALSE(taken.start());
  // A failed start on a taken port leaves the reported port at 0.
  EXPECT_EQ(taken.acceptor->port(), 0);

  // A connector kept on a long retry ends promptly when destroyed.
  auto client = std::make_unique<Client>(free_port());
  client->connector->start_recver(30.0);
  client->connector->start_sender(5, 30.0);
  auto t0 = Clock::now();
  // Destruction must cut short both 30 s retry loops.
  client.reset();
  EXPECT_LT(since(t0), 1.5);

  // stop acts once; a stopped acceptor cannot start again; stop is prompt with a long
  // accept time-out.
  SOCK_Acceptor slow(0);
  ASSERT_TRUE(slow.start(30.0));
  t0 = Clock::now();
  // Only the first stop acts; it returns promptly despite the 30 s accept time-out, and the
  // stopped acceptor refuses to start again.
  slow.stop();
  slow.stop();
  EXPECT_LT(since(t0), 1.0);
  EXPECT_FALSE(slow.start(1.0));

  Connection_Handle nothing;
  EXPECT_EQ(nothing.send_now(String_Message("x"), 0.1), RESULT_NO_CONNECTION);
  // An empty handle reports no connection and an invalid info, whose text has no trailing newline.
  EXPECT_EQ(nothing.info().text(), "Connection Info ---->  not valid ");
}

TEST(Loopback, DestroyingAnAcceptorEndsBusyConnectionsPromptly) {
  auto server = std::make_unique<Server>();
  ASSERT_TRUE(server->start());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(server->port()));
    ASSERT_EQ(clients.back()->connector->connect(5.0, 0.1), RESULT_OK);
  }
  ASSERT_TRUE(server->recorder.wait_id(CONN_START_ID, 5.0, 3));
  // Each server connection's receiver waits with a 5 s time-out: destruction cuts it short.
  auto t0 = Clock::now();
  // Destroying the acceptor ends all three connections' receivers without waiting out their 5 s
  // time-outs.
  server.reset();
  EXPECT_LT(since(t0), 1.0);
}

TEST(Loopback, NormalLifeWritesNoTraceAtThresholdZero) {
  test::Trace_Capture trace(0);
  {
    // Without the processor, the callback below runs in the thread that stops the connections.
    Server server(0, false);  // callbacks run in the dispatching threads
    ASSERT_TRUE(server.start());
    Client client(server.port());
    client.connector->start_recver(1.0);
    ASSERT_EQ(client.connector->send_now(String_Message("quiet"), 2.0), RESULT_OK);
    ASSERT_TRUE(server.recorder.wait_id(STRING_MESSAGE_ID));
    // A callback that asks the acceptor for its connections while the acceptor stops them.
    struct Asker {
      SOCK_Acceptor* acceptor;
      void on(IPC_Message) { (void)acceptor->connection_count(); }
    } asker{server.acceptor.get()};
    // The callback asks the acceptor for its connections while that acceptor is stopping them;
    // stop must complete and nothing may be traced.
    server.acceptor->insert_cb(CONN_STOP_ID, Call_Mem_Fun_ID<decltype(asker)>(&asker, &decltype(asker)::on));
    server.acceptor->stop();
  }
  // At threshold 0 a normal start, exchange and stop writes no trace line at all.
  EXPECT_EQ(trace.text(), "");
}

TEST(ConnectionTable, IdsRollOverPastZeroAndLookupsPin) {
  Connection_Table table;
  auto* a = reinterpret_cast<IPC_Connection*>(0x1000);
  auto* b = reinterpret_cast<IPC_Connection*>(0x2000);
  auto* c = reinterpret_cast<IPC_Connection*>(0x3000);
  // Re-registering the same pointer returns its existing id.
  EXPECT_EQ(table.register_conn(a), 1u);
  EXPECT_EQ(table.register_conn(a), 1u);  // already there
  // Puts the counter just below the wrap so the next two registrations cross it.
  table.set_counter(0xFFFFFFFEu);
  {
    test::Trace_Capture trace(0);
    EXPECT_EQ(table.register_conn(b), 0xFFFFFFFFu);
    // After 0xFFFFFFFF the counter wraps; 0 is never used and 1 still belongs to a, so c gets 2.
    EXPECT_EQ(table.register_conn(c), 2u);  // 0 and the live 1 are skipped
    std::string text = trace.text();
    // The roll-over warning is written exactly once: its first and last positions coincide.
    EXPECT_EQ(text.find("The Connection ID ROLL Over - BE WARE "), text.rfind("The Connection ID ROLL Over"));
    EXPECT_NE(text.find("ROLL Over"), std::string::npos);
  }
  Connection_Table::Ref pinned = table.get_connection(2);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned.get(), c);
  // Id 0 never names a connection.
  EXPECT_FALSE(table.get_connection(0));

  std::atomic<bool> unregistered{false};
  std::thread remover([&] {
    table.unregister_conn(c);
    unregistered = true;
  });
  // The lookup of an entry being removed fails at once; the removal waits for the pin.
  while (table.get_connection(2)) std::this_thread::yield();
  EXPECT_FALSE(unregistered.load());
  // Releasing the pin lets unregister_conn return.
  pinned = Connection_Table::Ref();
  remover.join();
  EXPECT_TRUE(unregistered.load());
  table.unregister_conn(a);
  table.unregister_conn(b);
  // After each entry is unregistered, the table is empty.
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace teq
