// tavo-console: the remote console viewer.
//
//   tavo-console [--colour] HOST[:PORT]
//
// Connects to the station's remote console (by default the station's
// remote-console port, which TAVO_PORT_OFFSET moves as it moves the station's), announces
// itself with one string message, and prints every console line it receives
// on standard output: in the station's colours on a terminal (E$ bright red,
// W$ bright white, S$ bright magenta, M$ bright yellow, B$ bright blue, other
// tags normal; a "-$" continuation line keeps the colour of the line before),
// as plain lines when standard output is not a terminal (--colour forces the
// colours). When the station goes away it keeps trying to reconnect and
// announces itself again once it is back. Its own notes go to standard
// error. Ends on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "output/show.h"
#include "platform/console_sink.h"
#include "teq/callback.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "teq/sock_connector.h"
#include "tools/host_port.h"
#include "tools/usage.h"

namespace {

constexpr double kRetryInterval = 0.5;   // seconds between connection attempts
constexpr double kRecvTimeout = 1.0;     // one receiver pass; bounds how long stopping takes
constexpr double kAnnounceTimeout = 5.0;
constexpr auto kAnnounceRetry = std::chrono::seconds(1);

using platform::Colour;

class Viewer {
 public:
  Viewer(const tools::HostPort& where, bool colour)
      : where_(where), colour_(colour), connector_(where.port, where.host.c_str(), kRetryInterval) {
    connector_.insert_cb(0, teq::Call_Mem_Fun_ID<Viewer>(this, &Viewer::OnMessage));
  }

  // Connects lazily through the receiver thread, announces after every
  // (re)connection, and returns when Quit is called.
  void Run() {
    // Said once: the viewer waits silently for as long as the station is away.
    std::fprintf(stderr, "tavo-console: waiting for %s:%d\n", where_.host.c_str(), where_.port);
    connector_.start_recver(kRecvTimeout);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (!announce_) {
        wake_.wait(lock);
        continue;
      }
      announce_ = false;
      lock.unlock();
      const bool done = Announce();
      lock.lock();
      if (!done && !quit_) {
        announce_ = true;  // try again shortly, unless a new connection asks first
        wake_.wait_for(lock, kAnnounceRetry);
      }
    }
    lock.unlock();
    connector_.stop();
  }

  // Any thread.
  void Quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    wake_.notify_all();
  }

  // Receiver thread (or the thread that makes the handshake).
  void OnMessage(teq::IPC_Message message) {
    switch (message.id()) {
      case teq::STRING_MESSAGE_ID:
        Print(teq::String_Message(message).text());
        break;
      case teq::CONN_START_ID:
      case teq::CONN_RECONNECTED_ID: {
        std::fprintf(stderr, "tavo-console: connected to %s:%d\n", where_.host.c_str(), where_.port);
        std::lock_guard<std::mutex> lock(mutex_);
        announce_ = true;
        wake_.notify_all();
        break;
      }
      case teq::CONN_BROKEN_ID:
        std::fprintf(stderr, "tavo-console: connection to %s:%d lost, reconnecting\n",
                     where_.host.c_str(), where_.port);
        break;
      default:
        break;
    }
  }

 private:
  bool Announce() {
    const std::string hello = "tavo-console pid " + std::to_string(::getpid());
    const int result = connector_.send_now(teq::String_Message(hello), kAnnounceTimeout);
    if (result == teq::RESULT_OK) return true;
    std::fprintf(stderr, "tavo-console: announcing failed (result %d)\n", result);
    return false;
  }

  void Print(const std::string& line) {
    previous_ = output::TagColour(line, previous_);
    std::string out;
    if (colour_) {
      out.append(platform::AnsiColour(previous_));
      out.append(line);
      out.append(platform::AnsiColour(Colour::Normal));
    } else {
      out = line;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

  const tools::HostPort where_;
  const bool colour_;
  Colour previous_ = Colour::Normal;  // receiver thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  bool announce_ = false;  // guarded by mutex_
  bool quit_ = false;      // guarded by mutex_
  teq::SOCK_Auto_Connector connector_;
};

const char kUsage[] =
    "usage: tavo-console [--colour] HOST[:PORT]\n"
    "\n"
    "Shows the console of the station at HOST:PORT: every console line, in the\n"
    "station's colours on a terminal, plain when standard output is not one.\n"
    "Waits for the station and reconnects by itself when it restarts (saying so\n"
    "on standard error); ends on SIGINT or SIGTERM.\n"
    "PORT: the station's remote-console port by default (52166, moved by\n"
    "TAVO_PORT_OFFSET as the station's is).\n"
    "\n"
    "Options:\n"
    "  --colour     colours even when standard output is not a terminal\n"
    "  -h, --help   this text\n"
    "  --           the next word is HOST even if it starts with '-'\n"
    "\n"
    "Exit status: 0 ended by a signal; 64 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  bool colour = ::isatty(STDOUT_FILENO) == 1;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string option = argv[arg];
    if (option == "--") {
      ++arg;
      break;
    }
    if (tools::IsHelp(option)) return tools::PrintUsage(kUsage);
    if (option == "--colour" || option == "--color") {
      colour = true;
    } else {
      return tools::UsageError("tavo-console", "unknown option " + option);
    }
  }
  net::Ports ports;
  if (!tools::StationPorts("tavo-console", ports)) return tools::kExitUsage;
  if (arg >= argc) return tools::UsageError("tavo-console", "HOST[:PORT] is missing");
  if (arg + 1 < argc) return tools::UsageError("tavo-console", std::string("<") + argv[arg + 1] + "> is one word too many");
  tools::HostPort where;
  if (!tools::ParseHostPort(argv[arg], ports.remote_console, where)) {
    return tools::UsageError("tavo-console", std::string("<") + argv[arg] +
                                                 "> is not HOST or HOST:PORT (PORT 1..65535)");
  }

  // SIGINT and SIGTERM are taken by one thread of ours; every other thread,
  // the library's included, inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  teq::set_program_info("tavo-console", "V1_0", "tavo-console");
  Viewer viewer(where, colour);
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    viewer.Quit();
  });
  viewer.Run();
  // Wakes the waiter should Run have ended for another reason.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
