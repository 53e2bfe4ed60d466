// teq-send: the run-control stand-in.
//
//   teq-send [--raw] [--timeout SECONDS] HOST[:PORT] [TEXT...]
//
// Sends each TEXT as one run-control command (a TEQ string message) to the
// station at HOST:PORT (by default the station's run-control port, which
// TAVO_PORT_OFFSET moves as it moves the station's) and prints each reply on its
// own line. Without TEXT, reads the commands from standard input, one a line
// (empty lines are skipped). Commands go one at a time: the next is sent only
// once the previous one is answered.
//
// Command ids: a text has an id when its first token, cut as the station cuts
// it (at a blank, a tab or one of ( ) + - . :), is all digits. A text without
// one is sent as a six-digit id ("000001", "000002", ...), a blank and the
// text; --raw sends every text exactly as given.
//
// A reply is matched to its command by the TEQ reply number. Exit status: 0
// when every command was answered and none "Bad"; 1 when the word after a
// reply's id (its status) is "Bad", or the reply is "Error Processing
// Message"; 2 no connection or a send that failed;
// 3 a command not answered within the time-out (10 s by default); 64 usage.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "util/text_scan.h"
#include "teq/general.h"
#include "teq/ipc_message.h"
#include "teq/sock_connector.h"
#include "tools/host_port.h"
#include "tools/usage.h"

namespace {

constexpr double kConnectInterval = 0.25;  // seconds between connection attempts
constexpr double kRecvSlice = 0.5;         // longest single read wait

enum Exit { kOk = 0, kBad = 1, kNoConnection = 2, kTimedOut = 3, kUsage = 64 };

constexpr double kDefaultTimeout = 10.0;

const char kUsageText[] =
    "usage: teq-send [--raw] [--timeout SECONDS] HOST[:PORT] [TEXT...]\n"
    "\n"
    "Sends each TEXT (without TEXT: each line of standard input) as one run-control\n"
    "command to the station at HOST:PORT and prints each reply; the next command\n"
    "goes once the previous one is answered. A text without a command id is sent\n"
    "as \"000001 TEXT\", \"000002 TEXT\", ...\n"
    "PORT: the station's run-control port by default (52165, moved by\n"
    "TAVO_PORT_OFFSET as the station's is).\n"
    "\n"
    "Options:\n"
    "  --raw              send every text unchanged (no id added)\n"
    "  --timeout SECONDS  longest wait for the connection and for each reply\n"
    "                     (default 10)\n"
    "  -h, --help         this text\n"
    "  --                 the next word is HOST even if it starts with '-'\n"
    "\n"
    "Exit status: 0 every command answered, none \"Bad\"; 1 a reply \"Bad\" or\n"
    "\"Error Processing Message\"; 2 no connection or a failed send; 3 no reply\n"
    "within the time-out; 64 a usage error.\n";

bool HasCommandId(const std::string& text) {
  const char* start = SkipBlanks(text.c_str());
  if (start == nullptr) return false;
  const int length = TokenLength(start);
  if (length == 0) return false;
  for (int i = 0; i < length; ++i)
    if (start[i] < '0' || start[i] > '9') return false;
  return true;
}

// True for a refused command: the word after the id reads "Bad" (in the
// five-character status field, or as in "000000 Bad <No Command ID ...>"), or
// the server's own processing-failure answer.
bool IsBadReply(const std::string& reply) {
  if (reply == "Error Processing Message") return true;
  const std::size_t blank = reply.find(' ');
  if (blank == std::string::npos) return false;
  const std::size_t end = reply.find(' ', blank + 1);
  return reply.compare(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1, "Bad") == 0;
}

class Sender {
 public:
  Sender(const tools::HostPort& where, double timeout)
      : where_(where),
        timeout_(timeout),
        connector_(where.port, where.host.c_str(), false, kConnectInterval) {}

  ~Sender() { connector_.stop(); }

  bool Connect() {
    if (connector_.connect(timeout_, kConnectInterval) == teq::RESULT_OK) return true;
    std::fprintf(stderr, "teq-send: no connection to %s:%d\n", where_.host.c_str(), where_.port);
    return false;
  }

  // Sends one command and waits for its reply. Returns an Exit value.
  int Command(const std::string& text) {
    // The message is kept until its reply came: its number names it.
    teq::String_Message request(text);
    const int sent = connector_.send_now(request, timeout_);
    if (sent != teq::RESULT_OK) {
      std::fprintf(stderr, "teq-send: could not send <%s> (result %d)\n", text.c_str(), sent);
      return kNoConnection;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_);
    for (;;) {
      const double left =
          std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        std::fprintf(stderr, "teq-send: no reply to <%s> within %g s\n", text.c_str(), timeout_);
        return kTimedOut;
      }
      teq::IPC_Message answer;
      const int got = connector_.recv_now(answer, left < kRecvSlice ? left : kRecvSlice);
      if (got == teq::RESULT_TIMEOUT) continue;
      if (got != teq::RESULT_OK) {
        std::fprintf(stderr, "teq-send: connection lost waiting for the reply to <%s> (result %d)\n",
                     text.c_str(), got);
        return kNoConnection;
      }
      if (answer.id() != teq::STRING_MESSAGE_ID || answer.reply_no() != request.no()) continue;
      const std::string reply = teq::String_Message(answer).text();
      std::printf("%s\n", reply.c_str());
      std::fflush(stdout);
      return IsBadReply(reply) ? kBad : kOk;
    }
  }

 private:
  tools::HostPort where_;
  double timeout_;
  teq::SOCK_Connector connector_;
};

}  // namespace

int main(int argc, char** argv) {
  bool raw = false;
  double timeout = kDefaultTimeout;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string option = argv[arg];
    if (option == "--") {
      ++arg;
      break;
    }
    if (tools::IsHelp(option)) return tools::PrintUsage(kUsageText);
    if (option == "--raw") {
      raw = true;
    } else if (option == "--timeout") {
      if (arg + 1 >= argc) return tools::UsageError("teq-send", "--timeout needs a number of seconds");
      const std::string value = argv[++arg];
      char* end = nullptr;
      timeout = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(timeout > 0) || timeout > 86400) {
        return tools::UsageError("teq-send", "--timeout: <" + value +
                                                 "> is not a number of seconds above 0");
      }
    } else {
      return tools::UsageError("teq-send", "unknown option " + option);
    }
  }
  net::Ports ports;
  if (!tools::StationPorts("teq-send", ports)) return kUsage;
  tools::HostPort where;
  if (arg >= argc) return tools::UsageError("teq-send", "HOST[:PORT] is missing");
  if (!tools::ParseHostPort(argv[arg], ports.zelt, where)) {
    return tools::UsageError("teq-send", std::string("<") + argv[arg] +
                                             "> is not HOST or HOST:PORT (PORT 1..65535)");
  }
  ++arg;

  // The identity the station shows for this connection.
  teq::set_program_info("teq-send", "V1_0", "teq-send");
  Sender sender(where, timeout);
  if (!sender.Connect()) return kNoConnection;

  unsigned next_id = 1;
  auto with_id = [&](const std::string& text) {
    if (raw || HasCommandId(text)) return text;
    char id[16];
    std::snprintf(id, sizeof id, "%06u ", next_id);
    next_id = next_id >= 999999 ? 1 : next_id + 1;  // "000000" is the station's no-id id
    return id + text;
  };

  int status = kOk;
  auto run = [&](const std::string& text) {
    const int result = sender.Command(with_id(text));
    if (result > status) status = result;
    return result == kOk || result == kBad;  // go on after a refused command
  };

  if (arg < argc) {
    for (; arg < argc; ++arg)
      if (!run(argv[arg])) break;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (SkipBlanks(line.c_str()) == nullptr) continue;
      if (!run(line)) break;
    }
  }
  return status;
}
