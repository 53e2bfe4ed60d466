// The byte stream a peer writes into a TEQ connection: handshake, headers and
// bodies, cut into pieces at boundaries the input chooses, against a real
// acceptor on loopback. Whatever is sent, the connection must end soon after
// the peer stops sending, and the acceptor must go on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "teq/callback.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "teq/sock_acceptor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Echo {
  void on(teq::IPC_Message m) { m.reply(teq::String_Message("re"), 0.5); }
};

teq::SOCK_Acceptor& Server() {
  static Echo echo;
  static teq::SOCK_Acceptor* server = [] {
    auto* s = new teq::SOCK_Acceptor(0);
    s->insert_cb(teq::STRING_MESSAGE_ID, teq::Call_Mem_Fun_ID<Echo>(&echo, &Echo::on));
    s->set_processor(10, 1.0);
    s->set_recver(0.5);
    s->set_sender(5, 1.0);
    if (!s->start(0.2)) std::abort();
    return s;
  }();
  return *server;
}

// Hundreds of connections a second leave this host's ephemeral ports waiting
// out TIME_WAIT; when none is free, the next connect waits for one rather
// than counting as a fault of the acceptor. A connect the fuzzer's own timer
// signal interrupts goes on in the background and is waited for.
int Connect(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    if (error == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error == 0) break;
    ::close(fd);
    if (error != EADDRNOTAVAIL || attempt >= 3000) {
      std::fprintf(stderr, "teq_stream: connect to port %d failed: %s\n", port, std::strerror(error));
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads and drops what the server sends until it closes; false if it is still
// open after seconds.
bool DrainUntilClosed(int fd, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte is the size of the pieces the stream is written in.
  const std::size_t piece = 1 + data[0];
  ++data;
  --size;

  const int fd = Connect(Server().port());
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    if (::send(fd, data + at, n, MSG_NOSIGNAL) < 0) break;  // the server closed already
  }
  ::shutdown(fd, SHUT_WR);
  // A peer that has stopped sending is dropped within the receive time-out.
  if (!DrainUntilClosed(fd, 10.0)) std::abort();
  ::close(fd);
  return 0;
}
