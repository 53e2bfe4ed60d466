// Raw TCP, the floor TEQ is measured against: each message is a 4-byte
// length (network order) and its body, written with one write; blocking
// sockets with TCP_NODELAY, a thread per side. Receivers read what the
// socket has (up to a buffer's worth) and cut the messages out of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/contenders.h"

namespace bench {
namespace {

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr int kReplyWaitMs = 10000;  // longest wait for a reply before the contender fails

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Writes all of len bytes; false when the link failed.
bool WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t put = ::write(fd, data, len);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    len -= static_cast<std::size_t>(put);
  }
  return true;
}

void PutLength(char* at, std::size_t len) {
  const std::uint32_t net = htonl(static_cast<std::uint32_t>(len));
  std::memcpy(at, &net, kPrefix);
}

// Cuts length-prefixed messages out of what one socket delivers.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buffer_(kReadChunk + kPrefix + kMaxBody) {}

  // The next whole message: *frame points at its prefix, *body_len is its
  // body's length; valid until the next call. false at end of stream, on an
  // error, or for a length above kMaxBody.
  bool Next(const char** frame, std::size_t* body_len) {
    begin_ += consumed_;
    consumed_ = 0;
    std::size_t need = kPrefix;
    for (;;) {
      const std::size_t have = end_ - begin_;
      if (have >= kPrefix) {
        std::uint32_t net;
        std::memcpy(&net, buffer_.data() + begin_, kPrefix);
        const std::size_t len = ntohl(net);
        if (len > kMaxBody) return false;
        need = kPrefix + len;
        if (have >= need) {
          *frame = buffer_.data() + begin_;
          *body_len = len;
          consumed_ = need;
          return true;
        }
      }
      // Room for the rest of this message and one more chunk.
      if (buffer_.size() - begin_ < need + kReadChunk) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, have);
        begin_ = 0;
        end_ = have;
      }
      const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      end_ += static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t consumed_ = 0;
};

// A listening socket on a free loopback port and the one connection made to
// it; both ends blocking with TCP_NODELAY.
struct LoopbackPair {
  int server = -1;
  int client = -1;

  bool Open(std::string* error) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      *error = std::string("raw: no listening socket: ") + std::strerror(errno);
      if (listener >= 0) ::close(listener);
      return false;
    }
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      *error = std::string("raw: no connection: ") + std::strerror(errno);
      ::close(listener);
      return false;
    }
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (server < 0) {
      *error = std::string("raw: accept failed: ") + std::strerror(errno);
      return false;
    }
    NoDelay(server);
    NoDelay(client);
    // A hung server shows as a failed read rather than a hung harness.
    timeval wait{kReplyWaitMs / 1000, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return true;
  }

  // Ends the server thread's reads, then closes both ends.
  void ShutDown() {
    if (server >= 0) ::shutdown(server, SHUT_RDWR);
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
  }
  void Close() {
    if (server >= 0) ::close(server);
    if (client >= 0) ::close(client);
    server = client = -1;
  }
};

class RawRoundTripper : public RoundTripper {
 public:
  RawRoundTripper() : request_(kPrefix + kMaxBody), reader_(-1) {
    const std::vector<char> payload = Payload();
    std::memcpy(request_.data() + kPrefix, payload.data(), kMaxBody);
  }
  ~RawRoundTripper() override {
    link_.ShutDown();
    if (server_.joinable()) server_.join();
    link_.Close();
  }

  bool Setup(std::string* error) {
    if (!link_.Open(error)) return false;
    reader_ = FrameReader(link_.client);
    server_ = std::thread([fd = link_.server] {
      // The echo: each request goes back as it came, prefix and body in one write.
      FrameReader requests(fd);
      const char* frame;
      std::size_t len;
      while (requests.Next(&frame, &len))
        if (!WriteAll(fd, frame, kPrefix + len)) return;
    });
    return true;
  }

  const char* name() const override { return "raw"; }

  bool RoundTrip(std::size_t body) override {
    PutLength(request_.data(), body);
    if (!WriteAll(link_.client, request_.data(), kPrefix + body)) {
      error_ = std::string("raw: write failed: ") + std::strerror(errno);
      return false;
    }
    const char* frame;
    std::size_t len;
    if (!reader_.Next(&frame, &len)) {
      error_ = "raw: no reply to a request of " + std::to_string(body) + " B";
      return false;
    }
    if (len != body) {
      error_ = "raw: reply of " + std::to_string(len) + " B to " + std::to_string(body) + " B";
      return false;
    }
    return true;
  }

 private:
  std::vector<char> request_;
  LoopbackPair link_;
  FrameReader reader_;
  std::thread server_;
};

class RawStreamer : public Streamer {
 public:
  RawStreamer() : message_(kPrefix + kMaxBody) {
    const std::vector<char> payload = Payload();
    std::memcpy(message_.data() + kPrefix, payload.data(), kMaxBody);
  }
  ~RawStreamer() override {
    link_.ShutDown();
    if (server_.joinable()) server_.join();
    link_.Close();
  }

  bool Setup(std::string* error) {
    if (!link_.Open(error)) return false;
    server_ = std::thread([this, fd = link_.server] {
      FrameReader messages(fd);
      const char* frame;
      std::size_t len;
      while (messages.Next(&frame, &len)) arrivals_.Arrived();
    });
    return true;
  }

  const char* name() const override { return "raw"; }

  bool Stream(std::size_t body, std::uint64_t count, Clock::time_point* last) override {
    arrivals_.Expect(count);
    PutLength(message_.data(), body);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!WriteAll(link_.client, message_.data(), kPrefix + body)) {
        error_ = std::string("raw: write failed: ") + std::strerror(errno);
        return false;
      }
    }
    if (!arrivals_.WaitLast(kStreamRoundLimit, last)) {
      error_ = "raw: " + std::to_string(arrivals_.arrived()) + " of " + std::to_string(count) + " arrived";
      return false;
    }
    return true;
  }

 private:
  std::vector<char> message_;
  ArrivalCounter arrivals_;
  LoopbackPair link_;
  std::thread server_;
};

}  // namespace

std::unique_ptr<RoundTripper> MakeRawRoundTripper(std::string* error) {
  auto contender = std::make_unique<RawRoundTripper>();
  if (!contender->Setup(error)) return nullptr;
  return contender;
}

std::unique_ptr<Streamer> MakeRawStreamer(std::string* error) {
  auto contender = std::make_unique<RawStreamer>();
  if (!contender->Setup(error)) return nullptr;
  return contender;
}

}  // namespace bench
