// l1tcc-sim: a stand-in for the level-1 trigger control computer.
//
//   l1tcc-sim [--port P] [--reply TEXT | --silent] [--delay MS]
//
// Listens for TEQ connections on port P (by default the port the station
// asks, which TAVO_PORT_OFFSET moves as it moves the station's; 0 takes any free
// port) and answers every string message (a resynch request) with one string
// message, as a reply to it. The default answer is the request's origin
// prefix (a leading "[...]" and its blank, when there is one), then "Ok", the
// request's command and " granted":
//   "[FromTestStand]  Jorn_ReSynch_L2TS" -> "[FromTestStand] Ok Jorn_ReSynch_L2TS granted".
// --reply TEXT answers TEXT instead; --silent never answers; --delay MS waits
// that long before answering. Standard output gets one line
// "l1tcc-sim: listening on port N" with the port bound, then one line per
// request received and per answer sent. Ends on SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "teq/callback.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "teq/sock_acceptor.h"
#include "tools/host_port.h"
#include "tools/usage.h"

namespace {

constexpr double kAcceptTimeout = 1.0;  // one accept pass; bounds how long stopping takes
constexpr double kRecvTimeout = 1.0;    // one receiver pass, as above
constexpr double kReplyTimeout = 5.0;
// Requests are answered one at a time by the acceptor's processor thread,
// never by a connection's own threads (those hold the connection's locks
// while they hand over connection events).
constexpr int kProcessorQueue = 10;
constexpr double kProcessorTimeout = 1.0;

struct Options {
  int port = 0;
  std::optional<std::string> reply;
  bool silent = false;
  int delay_ms = 0;
};

// The default answer to a request.
std::string GrantedAnswer(const std::string& request) {
  std::string prefix;
  std::string command = request;
  if (!request.empty() && request[0] == '[') {
    const std::size_t close = request.find("] ");
    if (close != std::string::npos) {
      prefix = request.substr(0, close + 2);
      command = request.substr(close + 2);
    }
  }
  const std::size_t first = command.find_first_not_of(" \t");
  command = first == std::string::npos ? "" : command.substr(first);
  command.erase(command.find_last_not_of(" \t") + 1);
  return prefix + "Ok " + command + " granted";
}

class Simulator {
 public:
  explicit Simulator(const Options& options) : options_(options), acceptor_(options.port) {
    acceptor_.set_processor(kProcessorQueue, kProcessorTimeout);
    acceptor_.set_recver(kRecvTimeout);
    acceptor_.insert_cb(teq::STRING_MESSAGE_ID, teq::Call_Mem_Fun_ID<Simulator>(this, &Simulator::OnRequest));
  }

  // 0 when listening (the port line is written), 1 when the port could not be opened.
  int Start() {
    if (!acceptor_.start(kAcceptTimeout)) {
      std::fprintf(stderr, "l1tcc-sim: cannot listen on port %d\n", options_.port);
      return 1;
    }
    std::printf("l1tcc-sim: listening on port %d\n", acceptor_.port());
    std::fflush(stdout);
    return 0;
  }

  void Stop() { acceptor_.stop(); }

  // The processor thread: one request at a time, --delay included.
  void OnRequest(teq::IPC_Message message) {
    const std::string request = teq::String_Message(message).text();
    Say("received", request);
    if (options_.silent) return;
    if (options_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    const std::string answer = options_.reply ? *options_.reply : GrantedAnswer(request);
    const int result = message.reply(teq::String_Message(answer), kReplyTimeout);
    if (result == teq::RESULT_OK || result == teq::RESULT_QUEUED) {
      Say("answered", answer);
    } else {
      std::fprintf(stderr, "l1tcc-sim: answer not sent (result %d)\n", result);
    }
  }

 private:
  static void Say(const char* what, const std::string& text) {
    std::printf("l1tcc-sim: %s <%s>\n", what, text.c_str());
    std::fflush(stdout);
  }

  const Options options_;
  teq::SOCK_Acceptor acceptor_;
};

const char kUsage[] =
    "usage: l1tcc-sim [--port P] [--reply TEXT | --silent] [--delay MS]\n"
    "\n"
    "Stands in for the level-1 trigger control computer: answers each resynch\n"
    "request with its origin prefix, \"Ok\", the command and \" granted\"\n"
    "(\"[FromTestStand] Ok Jorn_ReSynch_L2TS granted\"). Prints\n"
    "\"l1tcc-sim: listening on port N\", then each request and answer; ends on\n"
    "SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --port P      the port to listen on, 0..65535 (0: any free port; default\n"
    "                the one the station asks, 52160, moved by TAVO_PORT_OFFSET)\n"
    "  --reply TEXT  answer TEXT instead\n"
    "  --silent      never answer\n"
    "  --delay MS    wait MS milliseconds before each answer (default 0)\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 ended by a signal; 1 the port could not be taken; 64 a usage\n"
    "error.\n";

// Reads the command line into options; 0, or the exit status to end with
// (-1: the help was asked for).
int ParseOptions(int argc, char** argv, Options& options) {
  for (int arg = 1; arg < argc; ++arg) {
    const std::string option = argv[arg];
    if (tools::IsHelp(option)) return -1;
    const bool takes_value = option == "--port" || option == "--reply" || option == "--delay";
    if (takes_value && arg + 1 >= argc) return tools::UsageError("l1tcc-sim", option + " needs a value");
    const std::string value = takes_value ? argv[++arg] : "";
    long number = 0;
    if (option == "--port") {
      if (!tools::ParseWhole(value, 0, 65535, number))
        return tools::UsageError("l1tcc-sim", "--port: <" + value + "> is not a port from 0 to 65535");
      options.port = static_cast<int>(number);
    } else if (option == "--reply") {
      options.reply = value;
    } else if (option == "--silent") {
      options.silent = true;
    } else if (option == "--delay") {
      if (!tools::ParseWhole(value, 0, 3600000, number))
        return tools::UsageError("l1tcc-sim", "--delay: <" + value + "> is not a number of milliseconds");
      options.delay_ms = static_cast<int>(number);
    } else {
      return tools::UsageError("l1tcc-sim", "unknown option " + option);
    }
  }
  if (options.silent && options.reply) return tools::UsageError("l1tcc-sim", "--reply and --silent exclude each other");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  net::Ports ports;
  if (!tools::StationPorts("l1tcc-sim", ports)) return 64;
  Options options;
  options.port = ports.level1;
  const int parsed = ParseOptions(argc, argv, options);
  if (parsed == -1) return tools::PrintUsage(kUsage);
  if (parsed != 0) return parsed;

  // SIGINT and SIGTERM are taken by sigwait below; the library's threads
  // inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  teq::set_program_info("l1tcc-sim", "V1_0", "l1tcc-sim");
  Simulator simulator(options);
  if (simulator.Start() != 0) return 1;
  int signal = 0;
  sigwait(&signals, &signal);
  simulator.Stop();
  return 0;
}
