#include "level1/resynch.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/teq_client.h"
#include "output/log_file.h"
#include "output/show.h"
#include "vme/vme_io.h"

namespace level1 {

std::string L1TccHost() {
  const char* host = std::getenv(kL1TccHostSetting);
  if (host != nullptr && *host != '\0') return host;
  return kDefaultL1TccHost;
}

namespace {

// Runs one of the two bracketing VME IO files with the executor's own default
// access settings (a fresh state, no dialog) and writes the step's lines.
void RunBracketFile(const char* file, const char* which) {
  ShowText("");
  ShowText(std::string("%---- Executing ") + which + " VME IO Command File ----");
  VmeIoState state;
  const int aborted = RunVmeIoFile(file, state, nullptr);
  ShowText("");
  ShowText(std::string(aborted != 0 ? "Error during " : "Done Executing ") + which +
           " VME IO Command File");
}

}  // namespace
}  // namespace level1

void AskLevel1ReSynch(const std::function<void()>& repaint) {
  AskLevel1ReSynch(repaint, level1::kL1TccPort, level1::L1TccHost());
}

void AskLevel1ReSynch(const std::function<void()>& repaint, std::uint16_t port, const std::string& host) {
  using namespace level1;
  ShowStatus("Asking L1 TCC For Pause to Help Re-Synch L2 Test Stand");
  const std::string request = std::string(kOriginPrefix) + kReSynchRequest;
  if (Level1Client() == nullptr) CreateLevel1Client(port, host.c_str());
  TeqClient& client = *Level1Client();

  RunBracketFile(kPreReSynchFile, "Pre-ReSynch");

  ShowText("");
  ShowText("%---- Sending Request to L1 TCC to Help ReSynch L2 Test Stand ----");
  client.ClearReply();
  if (client.Send(request) != 0) {
    ShowError("Error Sending Msg: " + request);
  } else {
    std::string answer = "_Waiting for Reply<Timed out>";
    if (repaint) repaint();
    for (int poll = 0; poll < kReplyPolls; ++poll) {
      if (client.GetReply(answer) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kReplyPollMs));
    }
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
  RunBracketFile(kPostReSynchFile, "Post-ReSynch");
  FlushLogFile();
}
