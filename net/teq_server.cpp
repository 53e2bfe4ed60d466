/*
 * Implements TeqServer. The constructor sets the library's handshake identity and trace level, and
 * configures an acceptor with the queue and timeout constants, an admission observer and OnMessage
 * as its receive callback; Start then opens the port. OnMessage runs on the processor thread: it
 * passes string messages to the text callback and queues the reply on the same connection, logs
 * connection events, and hands any other id to the message callback. Each string message, and each
 * message given to a message callback, makes its connection the remembered peer. SendString,
 * PeerAddress and Peer copy that handle under peer_mutex_ and use the copy outside the lock.
 */
#include "net/teq_server.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "util/number.h"
#include "output/show.h"
#include "teq/debug.h"
#include "teq/general.h"
#include "teq/ipc_acceptor.h"
#include "teq/ipc_message.h"
#include "teq/processor.h"
#include "teq/sock_acceptor.h"

namespace {

// The identity this station advertises in every TEQ handshake.
constexpr char kProgramName[] = "Tavo";
constexpr char kProgramVersion[] = "V9_2_K";
constexpr char kExecutable[] = "Tavo";

// One trace line of the message's header fields; snprintf cuts it to 127 characters, and the field
// widths keep lines aligned (id 3 prints as "ID= 3").
std::string Summary(const teq::IPC_Message& message) {
  char text[128];
  std::snprintf(text, sizeof text, "ID=%2d - No=%5u length %3u remote=%5u reply no=%5u",
                message.id(), message.no(), static_cast<unsigned>(message.length()),
                message.remote_no(), message.reply_no());
  return text;
}

}  // namespace

// Only one of the two callbacks is set and the other stays null; OnMessage tests for null to
// decide what a string message or an unlisted id does.
TeqServer::TeqServer(int port, TextCallback callback) : port_(port), text_callback_(callback) {
  Configure();
}

TeqServer::TeqServer(int port, MessageCallback callback) : port_(port), message_callback_(callback) {
  Configure();
}

TeqServer::~TeqServer() = default;

class TeqServer::Observer : public teq::Acceptor_Observer {
 public:
  explicit Observer(int port) : port_(port) {}

  // Before start only: the acceptor thread reads it afterwards.
  void set_hosts(std::shared_ptr<net::AllowedHosts> hosts) { hosts_ = std::move(hosts); }

  // A null hosts_ means no list was given (the PeerAdmission default), so every address is
  // admitted.
  bool admit(const sockaddr* address, int length) override {
    return hosts_ == nullptr || hosts_->Admits(address, static_cast<socklen_t>(length));
  }

  // Once a minute per address: a peer that retries in a loop must not flood the console.
  void peer_refused(const std::string& address, int port, const char* reason) override {
    if (!reported_.ReportRefusal(address)) return;
    ShowError(" Teq Server on port #" + FormatSigned(port_) + ": connection from <" + address + ":" +
              FormatSigned(port) + "> closed before its handshake: " + reason);
  }

  void connection_refused(const teq::Connection_Info& info, const char* reason) override {
    ShowError(" Teq Server on port #" + FormatSigned(port_) + ": connection from <" + info.remote_host +
              ":" + FormatSigned(info.remote_port) + "> refused and closed: " + reason);
  }

  void peer_not_reading(const teq::Connection_Info& info, double seconds) override {
    ShowError(" Teq Server on port #" + FormatSigned(port_) + ": process <" + info.executable + ":" +
              FormatSigned(info.pid) + "> has read nothing for " + FormatSigned(static_cast<int>(seconds)) +
              " s - connection closed");
  }

 private:
  const int port_;
  std::shared_ptr<net::AllowedHosts> hosts_;
  net::AllowedHosts reported_;  // admits all; keeps when each address was last reported
};

// Configure calls this with a default PeerAdmission, so the server starts with no host list and
// limits of 16 per host and 256 in all; a later call before Start replaces both.
void TeqServer::SetAdmission(const PeerAdmission& admission) {
  observer_->set_hosts(admission.hosts);
  acceptor_->set_connection_limits(admission.per_host, admission.total);
}

void TeqServer::Configure() {
  // These are library-wide settings, so each TeqServer constructed sets them again to the same
  // values.
  teq::set_program_info(kProgramName, kProgramVersion, kExecutable);
  teq::set_debug(0, std::cout, true, true);
  acceptor_ = std::make_unique<teq::SOCK_Acceptor>(port_);
  acceptor_->set_recv_buffer(teq_server::kRecvBuffer);
  acceptor_->set_processor(teq_server::kProcessorQueue, teq_server::kProcessorTimeout);
  acceptor_->set_recver(teq_server::kReceiverTimeout);
  acceptor_->set_sender(teq_server::kSenderQueue, teq_server::kSenderTimeout);
  acceptor_->set_unread_limit(teq_server::kUnreadLimit);
  // The observer is made and handed over before any thread can call it; acceptor_ is declared
  // after observer_, so it is destroyed first.
  observer_ = std::make_unique<Observer>(port_);
  acceptor_->set_observer(observer_.get());
  // The callback is bound to this, so the server must outlive the acceptor's threads.
  acceptor_->insert_cb(0, teq::Call_Mem_Fun_ID<TeqServer, TeqServer, void>(this, &TeqServer::OnMessage));
  SetAdmission(PeerAdmission{});
}

int TeqServer::Start() {
  ShowText("Starting Threads for Server on local port #" + FormatSigned(port_));
  if (acceptor_->start(teq_server::kAcceptTimeout)) return 0;
  // A second station on the host, or another program on the port: the
  // station runs on without this server, and says so where operators look.
  const int error = acceptor_->open_error();
  ShowError("Server on local port #" + FormatSigned(port_) + " is NOT listening: " +
            (error != 0 ? std::strerror(error) : "the port could not be opened"));
  return 1;
}

bool TeqServer::listening() const { return acceptor_->listening(); }

int TeqServer::bound_port() const { return acceptor_->port(); }

std::size_t TeqServer::ConnectionCount() const { return acceptor_->connection_count(); }

std::string TeqServer::PeerAddress() const {
  teq::Connection_Handle peer;
  {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (have_peer_ != 1 || !peer_) return {};
    peer = *peer_;
  }
  // Asked outside the lock: the connection's record has a lock of its own.
  const teq::Connection_Info info = peer.info();
  // A peer whose record has no remote host gives "" rather than ":port".
  if (info.remote_host.empty()) return {};
  return info.remote_host + ":" + std::to_string(info.remote_port);
}

bool TeqServer::HavePeer() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return have_peer_ == 1;
}

teq::Connection_Handle TeqServer::Peer() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return have_peer_ == 1 && peer_ ? *peer_ : teq::Connection_Handle();
}

// A different connection replaces the remembered one, while the same connection keeps it without
// reallocating. For peers A, B, B: the first call stores A, the second clears A and stores B, and
// the third changes nothing.
void TeqServer::RememberPeer(const teq::Connection_Handle& connection) {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  if (have_peer_ == 1 && peer_ && *peer_ != connection) {
    have_peer_ = 0;
    peer_.reset();
  }
  if (have_peer_ == 0) {
    have_peer_ = 1;
    peer_ = std::make_unique<teq::Connection_Handle>(connection);
  }
}

int TeqServer::SendString(const char* text) {
  teq::Connection_Handle peer;
  {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (have_peer_ != 1 || !peer_) return 1;
    peer = *peer_;
  }
  // The handle is a value: the connection is looked up at each use, so a
  // peer replaced or reaped meanwhile is reported, never touched.
  if (peer.info().status == teq::INFO_OPEN) {
    // A null text is sent as an empty string.
    peer.send_now(teq::String_Message(text != nullptr ? text : ""), teq_server::kSendStringTimeout);
    return 0;
  }
  // Relocks and forgets the peer only if it is still the one that failed; a peer that RememberPeer
  // installed meanwhile is kept. The result is 1 either way.
  std::lock_guard<std::mutex> lock(peer_mutex_);
  if (have_peer_ == 1 && peer_ && *peer_ == peer) {
    have_peer_ = 0;
    peer_.reset();
  }
  return 1;
}

// Callers pass most events padded to six characters (" START", "  STOP") so the lines align.
void TeqServer::ShowConnectionLine(const teq::IPC_Message& message, const char* event) {
  const teq::Connection_Info info = message.connection().info();
  ShowText(" Teq Server on port #" + FormatSigned(port_) + ": connection " + event +
           " from process <" + info.executable + ":" + FormatSigned(info.pid) + ">");
}

void TeqServer::OnMessage(teq::IPC_Message message) {
  switch (message.id()) {
    case teq::STRING_MESSAGE_ID: {
      RememberPeer(message.connection());
      if (text_callback_ == nullptr) return;
      const teq::String_Message received(message);
      // Zero-filled, so a callback that writes nothing still leaves an empty, terminated reply.
      char reply[teq_server::kReplySize] = {0};
      int send = 0;
      const std::string text = received.text();
      // Replies are queued for the peer's sender, never waited for: this
      // thread serves every peer, and a peer whose queue is full is not
      // reading (the acceptor closes it after kUnreadLimit).
      if (text_callback_(text.c_str(), reply, &send) == 1) {
        message.reply(teq::String_Message("Error Processing Message"), 0.0);
      } else if (send == 1) {
        // Terminates at index 256 of the 257-character buffer, so a callback that filled it
        // without a terminator sends at most 256 characters.
        reply[teq_server::kReplyMax] = '\0';
        message.reply(teq::String_Message(reply), 0.0);
      }
      return;
    }
    case teq::CONN_START_ID: {
      ShowConnectionLine(message, " START");
      const teq::Connection_Info info = message.connection().info();
      ShowText("_advertized as <" + info.program_name + "> Version <" + info.program_version +
               "> using TEQ Version <" + info.lib_version + ">");
      return;
    }
    case teq::CONN_STOP_ID:
      ShowConnectionLine(message, "  STOP");
      return;
    case teq::CONN_BROKEN_ID:
      ShowConnectionLine(message, "BROKEN");
      return;
    case teq::CONN_RECONNECTED_ID:
      ShowConnectionLine(message, "RECONNECTED");
      return;
    default: {
      // Starts at 1 so that, with no message callback, an unlisted message is still summarized on
      // the console; a callback result of 1 writes the error line and then the summary.
      int result = 1;
      if (message_callback_ != nullptr) {
        RememberPeer(message.connection());
        result = message_callback_(message);
        if (result == 1) ShowError("Error in Nested Message Consumer on port #" + FormatSigned(port_));
      }
      if (result == 1) {
        ShowText(" Teq Server on port #" + FormatSigned(port_) + " received: Message " + Summary(message));
      }
      return;
    }
  }
}
