// A TEQ peer on a plain socket, for tests and checks that must misbehave at
// will or must run no TEQ threads of their own: it writes frames as a peer
// would (or would not) and reads the station's string messages back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "teq/connection_messages.h"
#include "teq/general.h"
#include "teq/wire_format.h"

namespace test_support {

using RawClock = std::chrono::steady_clock;

// The 32-byte header of a message: id, a body of length bytes, magic as given.
inline std::string Header(std::uint32_t id, std::uint32_t length, std::uint32_t magic = teq::IPC_HEADER_MAGIC,
                   std::uint32_t no = 1) {
  const std::uint32_t words[teq::wire::HEADER_WORDS] = {magic, 1, id, 32, length, no, 0, teq::IPC_HEADER_MAGIC};
  std::string out(teq::IPC_HEADER_SIZE, '\0');
  for (std::size_t i = 0; i < teq::wire::HEADER_WORDS; ++i) {
    const std::uint32_t w = htonl(words[i]);
    std::memcpy(&out[4 * i], &w, 4);
  }
  return out;
}

// The handshake (Conn_Info_Msg) of this process, header and body.
inline std::string Handshake() {
  teq::Conn_Info_Msg info;
  unsigned char head[teq::IPC_HEADER_SIZE];
  info.write_header(head);
  return std::string(reinterpret_cast<char*>(head), teq::IPC_HEADER_SIZE) +
         std::string(info.data(), info.length());
}

// A run-control command "<no> <text>" as a string message numbered no.
inline std::string Command(std::uint32_t no, const std::string& text = "TrgMgr_Ignore_Brisk") {
  const std::string body = std::to_string(no) + " " + text + std::string(1, '\0');
  return Header(teq::STRING_MESSAGE_ID, static_cast<std::uint32_t>(body.size()), teq::IPC_HEADER_MAGIC, no) +
         body;
}

// A message as a peer reads it off the wire.
struct RawMessage {
  std::uint32_t id = 0;
  std::uint32_t priority = 0;
  std::string body;
};

// A peer on a plain socket. One thread may send while another reads.
class RawPeer {
 public:
  explicit RawPeer(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { Close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends nothing more (the station reads the end of the stream); reads go on.
  void HalfClose() { ::shutdown(fd_, SHUT_WR); }
  // Sends all of bytes, waiting at most timeout for room; false when the
  // station closed or did not take them in time.
  bool Send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto deadline = RawClock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (RawClock::now() >= deadline) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
    return true;
  }
  // The next message whole, or none when the station closed or it did not
  // come in time.
  std::optional<RawMessage> NextMessage(std::chrono::milliseconds timeout) {
    return NextMessageBy(RawClock::now() + timeout);
  }
  // The next string message's text, skipping other messages; none when the
  // station closed or nothing came in time.
  std::optional<std::string> NextText(std::chrono::milliseconds timeout) {
    const auto deadline = RawClock::now() + timeout;
    for (;;) {
      const std::optional<RawMessage> message = NextMessageBy(deadline);
      if (!message) return std::nullopt;
      if (message->id == teq::STRING_MESSAGE_ID) return std::string(message->body.c_str());
    }
  }
  // Sends a command and waits for its reply; the reply's text, or none.
  std::optional<std::string> Ask(std::uint32_t no, std::chrono::milliseconds timeout,
                                 const std::string& command = "TrgMgr_Ignore_Brisk") {
    if (!Send(Command(no, command), timeout)) return std::nullopt;
    return NextText(timeout);
  }
  // Reads and drops what arrives until the station closes; false when it is
  // still open after timeout. received: set to the bytes that came.
  bool WaitClosed(std::chrono::milliseconds timeout, std::size_t* received = nullptr) {
    const auto deadline = RawClock::now() + timeout;
    char buf[4096];
    if (received != nullptr) *received = 0;
    while (RawClock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (received != nullptr) *received += static_cast<std::size_t>(n);
    }
    return false;
  }
  int fd() const { return fd_; }

 private:
  std::optional<RawMessage> NextMessageBy(RawClock::time_point deadline) {
    std::string head;
    if (!Read(head, teq::IPC_HEADER_SIZE, deadline)) return std::nullopt;
    std::uint32_t words[teq::wire::HEADER_WORDS];
    std::memcpy(words, head.data(), sizeof words);
    RawMessage message;
    message.id = ntohl(words[teq::wire::WORD_ID]);
    message.priority = ntohl(words[teq::wire::WORD_PRIORITY]);
    if (!Read(message.body, ntohl(words[teq::wire::WORD_LENGTH]), deadline)) return std::nullopt;
    return message;
  }
  bool Read(std::string& out, std::size_t length, RawClock::time_point deadline) {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RawClock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = ::recv(fd_, &out[done], length - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// A peer on port that has sent its handshake; null when it could not.
inline std::unique_ptr<RawPeer> ConnectedPeer(int port) {
  auto peer = std::make_unique<RawPeer>(port);
  if (!peer->connected() || !peer->Send(Handshake())) return nullptr;
  return peer;
}

}  // namespace test_support
