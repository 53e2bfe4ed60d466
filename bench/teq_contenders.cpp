// TEQ as the station uses it: the server a SOCK_Acceptor answering in a
// callback on its processor thread with reply(), the client a connector
// that writes with send_now and receives on its receiver thread. Streaming
// is one-way, as ZeroMQ's PUSH: the client hands its messages to the
// connector's sender queue (send), and its sender thread writes them.
#include <cstring>
#include <vector>

#include "bench/contenders.h"
#include "bench/teq_setup.h"
#include "net/teq_server.h"
#include "teq/general.h"
#include "teq/ipc_message.h"

namespace bench {

namespace {

constexpr char kLocalHost[] = "localhost";  // as the station's self client names it

class TeqRoundTripper : public RoundTripper {
 public:
  TeqRoundTripper()
      : payload_(Payload()),
        server_([](const teq::IPC_Message& request) {
          // The station's server builds its reply and answers on the
          // connection the request came from; here the reply carries the
          // request's bytes back.
          if (request.id() != teq::OPAQUE_MESSAGE_ID) return;
          request.reply(teq::Opaque_Message(request.data(), request.length()), teq_server::kReplyTimeout);
        }) {}

  bool Setup(std::string* error) {
    if (server_.port() == 0) {
      *error = "teq: the server could not listen";
      return false;
    }
    client_ = std::make_unique<TeqRequester>(server_.port(), kLocalHost);
    if (!client_->Connect(kReplyWait)) {
      *error = "teq: no connection to the server";
      return false;
    }
    return true;
  }

  const char* name() const override { return "teq"; }

  bool RoundTrip(std::size_t body) override {
    teq::IPC_Message reply;
    const int result =
        client_->Request(teq::Opaque_Message(payload_.data(), body), kReplyWait, &reply);
    if (result != teq::RESULT_OK) {
      error_ = "teq: request of " + std::to_string(body) + " B: result " + std::to_string(result);
      return false;
    }
    if (reply.length() != body) {
      error_ = "teq: reply of " + std::to_string(reply.length()) + " B to " + std::to_string(body) + " B";
      return false;
    }
    return true;
  }

 private:
  std::vector<char> payload_;
  TeqStationServer server_;
  std::unique_ptr<TeqRequester> client_;  // stopped before the server
};

class TeqStreamer : public Streamer {
 public:
  TeqStreamer()
      : payload_(Payload()), server_([this](const teq::IPC_Message& message) {
          if (message.id() == teq::OPAQUE_MESSAGE_ID) arrivals_.Arrived();
        }) {}

  bool Setup(std::string* error) {
    if (server_.port() == 0) {
      *error = "teq: the counting server could not listen";
      return false;
    }
    client_ = std::make_unique<TeqRequester>(server_.port(), kLocalHost);
    if (!client_->Connect(kReplyWait)) {
      *error = "teq: no connection to the counting server";
      return false;
    }
    return true;
  }

  const char* name() const override { return "teq"; }

  bool Stream(std::size_t body, std::uint64_t count, Clock::time_point* last) override {
    arrivals_.Expect(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const int sent = client_->Post(teq::Opaque_Message(payload_.data(), body));
      if (sent != teq::RESULT_QUEUED) {
        error_ = "teq: send " + std::to_string(i) + " of " + std::to_string(count) + ": result " +
                 std::to_string(sent);
        return false;
      }
    }
    if (!arrivals_.WaitLast(kStreamRoundLimit, last)) {
      error_ = "teq: " + std::to_string(arrivals_.arrived()) + " of " + std::to_string(count) + " arrived";
      return false;
    }
    return true;
  }

 private:
  std::vector<char> payload_;
  ArrivalCounter arrivals_;
  TeqStationServer server_;
  std::unique_ptr<TeqRequester> client_;
};

}  // namespace

std::unique_ptr<RoundTripper> MakeTeqRoundTripper(std::string* error) {
  auto contender = std::make_unique<TeqRoundTripper>();
  if (!contender->Setup(error)) return nullptr;
  return contender;
}

std::unique_ptr<Streamer> MakeTeqStreamer(std::string* error) {
  auto contender = std::make_unique<TeqStreamer>();
  if (!contender->Setup(error)) return nullptr;
  return contender;
}

}  // namespace bench
