#include "runcontrol/self_message.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cmdfile/cmd_file.h"
#include "util/number.h"
#include "net/teq_client.h"
#include "output/show.h"
#include "runcontrol/self_message_dialog.h"

namespace {
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

std::string StripPrefix(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.compare(0, n, prefix) == 0) return text.substr(n);
  return text;
}

int RunSelfMessageFile(const std::string& file_name, int& count, SelfMessageDialog* dialog) {
  CmdFile reader;
  ShowText("");
  ShowText("%%% Self Message Command File : " + file_name);
  ResetCmdFile(&reader);
  reader.fileName = file_name;
  reader.Handler(cmdfile::CmdKey::ZeltJornMsg) = SendSelfMessage;
  count = 0;
  const int result = ReadCommandFile(&reader, &count, dialog);
  ShowText("");
  if (result != 0) {
    ShowError("%%%Abort after Executing   " + FormatSigned(count) + " Orvex Self Message Commands");
    return 1;
  }
  ShowText("%%%Done after Executing   " + FormatSigned(count) + " Orvex Self Message Commands");
  return 0;
}

int SendSelfMessage(CmdFile& reader, void* user, void* caller) {
  int& count = *static_cast<int*>(user);
  auto* dialog = static_cast<SelfMessageDialog*>(caller);
  ++count;
  const std::string message = self_message::kFilePrefix + reader.targetName;
  if (SelfClient() == nullptr) CreateSelfClient();
  TeqClient& client = *SelfClient();
  client.ClearReply();
  const int result = client.Send(message);

  if (dialog != nullptr && dialog->show_progress != 0) {
    dialog->message_text = reader.targetName;
    dialog->answer_text = "_Waiting for Reply";
    dialog->ShowValues(true);
    dialog->answer_text += "....Timed out";
    // Made even when the send failed: the answer box then says so.
    for (int i = 0; i < self_message::kFilePolls && client.NoReply() != 0; ++i) {
      SleepMs(self_message::kPollMs);
    }
    client.GetReply(dialog->answer_text);
    dialog->answer_text = StripPrefix(dialog->answer_text, self_message::kFilePrefix);
    dialog->ShowValues(true);
  }
  return result;
}
