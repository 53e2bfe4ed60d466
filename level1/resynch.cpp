#include "level1/resynch.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "cmdfile/file_run.h"
#include "net/reply_wait.h"
#include "net/teq_client.h"
#include "output/log_file.h"
#include "output/show.h"
#include "vme/vme_io.h"

namespace level1 {

namespace {

constexpr char kNotSentLine[] = "Request to L1 TCC not sent: the station is leaving";

// Runs one of the two bracketing VME IO files with the executor's own default
// access settings (a fresh state, no dialog) and writes the step's lines.
void RunBracketFile(const char* file, const char* which, FileRunControl* control) {
  ShowText("");
  ShowText(std::string("%---- Executing ") + which + " VME IO Command File ----");
  VmeIoState state;
  state.control = control;
  const int aborted = RunVmeIoFile(file, state, nullptr);
  ShowText("");
  ShowText(std::string(aborted != 0 ? "Error during " : "Done Executing ") + which +
           " VME IO Command File");
}

// A send that failed may have failed on the name of the computer: the
// operator is told so, since no retry helps until the name is fixed.
void ReportUnresolvedHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  if (status == 0) return;
  ShowError("L1 TCC host <" + host + "> does not resolve: " + ::gai_strerror(status));
}

}  // namespace
}  // namespace level1

void AskLevel1ReSynch(const level1::Address& computer, const std::function<void()>& repaint,
                      FileRunControl* control) {
  platform::Sleeper& sleeper = control != nullptr ? control->sleeper() : platform::RealSleeper();
  AskLevel1ReSynch(Level1Client(computer.host, computer.port), repaint, sleeper, control);
}

void AskLevel1ReSynch(TeqClient& client, const std::function<void()>& repaint,
                      platform::Sleeper& sleeper, FileRunControl* control) {
  using namespace level1;
  ShowStatus("Asking L1 TCC For Pause to Help Re-Synch L2 Test Stand");
  const std::string request = std::string(kOriginPrefix) + kReSynchRequest;

  RunBracketFile(kPreReSynchFile, "Pre-ReSynch", control);

  ShowText("");
  ShowText("%---- Sending Request to L1 TCC to Help ReSynch L2 Test Stand ----");
  std::string answer = "_Waiting for Reply<Timed out>";
  const net::ReplyWait wait{kReplyPolls, kReplyPollMs};
  if (control != nullptr && control->shutting_down()) {
    // A station that is leaving asks for no pause it would not see through;
    // the post file still runs (and stops at once).
    ShowText(kNotSentLine);
  } else if (net::SendAndAwaitReply(client, request, wait, sleeper, repaint, answer) ==
      net::ReplyOutcome::kSendFailed) {
    ShowError("Error Sending Msg: " + request);
    ReportUnresolvedHost(client.host());
  } else {
    const std::size_t prefix_length = std::strlen(kOriginPrefix);
    if (answer.compare(0, prefix_length, kOriginPrefix) == 0) answer.erase(0, prefix_length);
    // Only "Ok" as the first two letters grants the request; case counts.
    if (answer.compare(0, 2, "Ok") == 0) {
      ShowStatus("L1 TCC Answer: " + answer);
    } else {
      ShowError("L1 TCC Answer: " + answer);
    }
  }

  // The crates are put back whatever happened above.
  RunBracketFile(kPostReSynchFile, "Post-ReSynch", control);
  FlushLogFile();
}
