// ZeroMQ over TCP on the loopback interface: REQ/REP for round trips,
// PUSH/PULL for streaming. Server and client each have a context (and so an
// I/O thread) of their own, as two programs would; the server's socket is
// served by a thread of its own.
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/contenders.h"

namespace bench {
namespace {

constexpr int kReplyWaitMs = 10000;  // longest wait for a reply before the contender fails

std::string ZmqError(const char* what) { return std::string("zmq: ") + what + ": " + zmq_strerror(zmq_errno()); }

// One context with one socket of type `type`, bound to a free loopback port
// or connected to an endpoint.
struct Endpoint {
  void* context = nullptr;
  void* socket = nullptr;

  bool Open(int type, std::string* error) {
    context = zmq_ctx_new();
    socket = context != nullptr ? zmq_socket(context, type) : nullptr;
    if (socket == nullptr) {
      *error = ZmqError("socket");
      return false;
    }
    int zero = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &zero, sizeof zero);
    return true;
  }
  // The endpoint bound ("tcp://127.0.0.1:PORT"), empty on failure.
  std::string Bind(std::string* error) {
    if (zmq_bind(socket, "tcp://127.0.0.1:*") != 0) {
      *error = ZmqError("bind");
      return "";
    }
    char endpoint[256];
    std::size_t size = sizeof endpoint;
    zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
    return endpoint;
  }
  bool Connect(const std::string& endpoint, std::string* error) {
    if (zmq_connect(socket, endpoint.c_str()) != 0) {
      *error = ZmqError("connect");
      return false;
    }
    return true;
  }
  // Ends blocking calls on the socket in other threads (they see ETERM).
  void Interrupt() {
    if (context != nullptr) zmq_ctx_shutdown(context);
  }
  // From the thread that used the socket last.
  void CloseSocket() {
    if (socket != nullptr) zmq_close(socket);
    socket = nullptr;
  }
  void Terminate() {
    CloseSocket();
    if (context != nullptr) zmq_ctx_term(context);
    context = nullptr;
  }
};

class ZmqRoundTripper : public RoundTripper {
 public:
  ZmqRoundTripper() : payload_(Payload()) {}
  ~ZmqRoundTripper() override {
    client_.Terminate();
    server_.Interrupt();
    if (thread_.joinable()) thread_.join();
    server_.Terminate();
  }

  bool Setup(std::string* error) {
    if (!server_.Open(ZMQ_REP, error)) return false;
    const std::string endpoint = server_.Bind(error);
    if (endpoint.empty()) return false;
    thread_ = std::thread([this] {
      // The echo: each request goes back as the reply.
      zmq_msg_t message;
      zmq_msg_init(&message);
      while (zmq_msg_recv(&message, server_.socket, 0) >= 0)
        if (zmq_msg_send(&message, server_.socket, 0) < 0) break;
      zmq_msg_close(&message);
      server_.CloseSocket();
    });
    if (!client_.Open(ZMQ_REQ, error)) return false;
    int wait = kReplyWaitMs;
    zmq_setsockopt(client_.socket, ZMQ_RCVTIMEO, &wait, sizeof wait);
    return client_.Connect(endpoint, error);
  }

  const char* name() const override { return "zmq"; }

  bool RoundTrip(std::size_t body) override {
    if (zmq_send(client_.socket, payload_.data(), body, 0) < 0) {
      error_ = ZmqError("send");
      return false;
    }
    zmq_msg_t reply;
    zmq_msg_init(&reply);
    const int got = zmq_msg_recv(&reply, client_.socket, 0);
    const std::size_t size = zmq_msg_size(&reply);
    zmq_msg_close(&reply);
    if (got < 0) {
      error_ = ZmqError("no reply");
      return false;
    }
    if (size != body) {
      error_ = "zmq: reply of " + std::to_string(size) + " B to " + std::to_string(body) + " B";
      return false;
    }
    return true;
  }

 private:
  std::vector<char> payload_;
  Endpoint server_;
  Endpoint client_;
  std::thread thread_;
};

class ZmqStreamer : public Streamer {
 public:
  ZmqStreamer() : payload_(Payload()) {}
  ~ZmqStreamer() override {
    client_.Terminate();
    server_.Interrupt();
    if (thread_.joinable()) thread_.join();
    server_.Terminate();
  }

  bool Setup(std::string* error) {
    if (!server_.Open(ZMQ_PULL, error)) return false;
    const std::string endpoint = server_.Bind(error);
    if (endpoint.empty()) return false;
    thread_ = std::thread([this] {
      zmq_msg_t message;
      zmq_msg_init(&message);
      while (zmq_msg_recv(&message, server_.socket, 0) >= 0) arrivals_.Arrived();
      zmq_msg_close(&message);
      server_.CloseSocket();
    });
    if (!client_.Open(ZMQ_PUSH, error)) return false;
    return client_.Connect(endpoint, error);
  }

  const char* name() const override { return "zmq"; }

  bool Stream(std::size_t body, std::uint64_t count, Clock::time_point* last) override {
    arrivals_.Expect(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (zmq_send(client_.socket, payload_.data(), body, 0) < 0) {
        error_ = ZmqError("send");
        return false;
      }
    }
    if (!arrivals_.WaitLast(kStreamRoundLimit, last)) {
      error_ = "zmq: " + std::to_string(arrivals_.arrived()) + " of " + std::to_string(count) + " arrived";
      return false;
    }
    return true;
  }

 private:
  std::vector<char> payload_;
  ArrivalCounter arrivals_;
  Endpoint server_;
  Endpoint client_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<RoundTripper> MakeZmqRoundTripper(std::string* error) {
  auto contender = std::make_unique<ZmqRoundTripper>();
  if (!contender->Setup(error)) return nullptr;
  return contender;
}

std::unique_ptr<Streamer> MakeZmqStreamer(std::string* error) {
  auto contender = std::make_unique<ZmqStreamer>();
  if (!contender->Setup(error)) return nullptr;
  return contender;
}

}  // namespace bench
