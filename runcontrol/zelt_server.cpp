#include "runcontrol/zelt_server.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "util/number.h"
#include "util/text_scan.h"
#include "output/show.h"
#include "net/teq_server.h"
#include "runcontrol/zelt_command_handler.h"
#include "runcontrol/zelt_language.h"

namespace {

struct ZeltSingletons {
  std::unique_ptr<ZeltCommandHandler> handler;
  std::unique_ptr<TeqServer> server;
  // Touched on the processor thread; atomic so other threads may read it.
  std::atomic<std::uint32_t> received{0};
};

ZeltSingletons& Zelt() {
  static ZeltSingletons* singletons = new ZeltSingletons;  // lives until the process ends
  return *singletons;
}

// Shows how much of the text the console can bear: the command id and the
// first characters, then how long the text was.
constexpr std::size_t kLongCommandShown = 80;

// Answers a text longer than a command may be: its id (when the text starts
// with one), "Bad" and the limit. Nothing of it is tokenised.
void RefuseLongCommand(const char* text, std::uint32_t count, char* reply) {
  const std::size_t length = std::strlen(text);
  ShowMsg("Receive Msg  #" + FormatNumber(count, 5) + " : " +
          std::string(text, kLongCommandShown) + " ... (" + std::to_string(length) +
          " Characters)");
  const std::string message =
      zelt::kCommandTooLong + FormatSigned(zelt::kMaxCommandLength) + zelt::kLimitCharacters;
  ShowError(message);

  const char* command = SkipBlanks(text);
  const int id_length = command != nullptr ? TokenLength(command) : 0;
  std::string answer = std::string(command != nullptr ? command : "", id_length);
  answer += ' ';
  std::string status = "Bad";
  status.resize(zelt::kStatusWidth, ' ');
  answer += status;
  answer += message.substr(0, zelt::kReplyCapacity);
  std::memcpy(reply, answer.c_str(), answer.size() + 1);
}

}  // namespace

int CreateZeltServer(int port, const PeerAdmission& admission) {
  ShowText("Creating ZELT Connection Server");
  ZeltSingletons& z = Zelt();
  if (!z.handler) z.handler = std::make_unique<ZeltCommandHandler>();
  if (!z.server) {
    z.server = std::make_unique<TeqServer>(port, TeqServer::TextCallback(OnZeltCommand));
    z.server->SetAdmission(admission);
    z.server->Start();
  }
  return 0;
}

int OnZeltCommand(const char* text, char* reply, int* send) {
  ZeltSingletons& z = Zelt();
  if (text == nullptr) text = "";
  const std::uint32_t count = ++z.received;
  const std::size_t length = strnlen(text, zelt::kMaxCommandLength + 1);
  if (length > static_cast<std::size_t>(zelt::kMaxCommandLength)) {
    RefuseLongCommand(text, count, reply);
    *send = 1;
    return 0;
  }
  ShowMsg("Receive Msg  #" + FormatNumber(count, 5) + " : " + text);

  const char* command = SkipBlanks(text);
  if (command == nullptr) {
    ShowError("_No Command ID found in ZELT Message");
    std::strcpy(reply, zelt::kNoIdReply);
    *send = 1;
    return 0;
  }

  // The command id is the first token; one of 32 or more characters has
  // length 0, and the handler then gets the whole text.
  const int id_length = TokenLength(command);
  std::memcpy(reply, command, id_length);
  reply[id_length] = ' ';
  std::memset(reply + id_length + 1, ' ', zelt::kStatusWidth);
  reply[id_length + 1 + zelt::kStatusWidth] = '\0';

  if (!z.handler) z.handler = std::make_unique<ZeltCommandHandler>();
  const int result = z.handler->Handle(command + id_length, reply + id_length + 1 + zelt::kStatusWidth,
                                       zelt::kReplyCapacity);
  *send = 1;
  const char* status = result == 0 ? "Ok" : "Bad";
  std::memcpy(reply + id_length + 1, status, std::strlen(status));
  return 0;
}

ZeltCommandHandler* ZeltHandler() { return Zelt().handler.get(); }
TeqServer* ZeltServer() { return Zelt().server.get(); }
std::uint32_t ZeltCommandCount() { return Zelt().received.load(); }
