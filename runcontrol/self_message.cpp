/*
 * Runs one self-message command file through a CmdFile reader whose only registered handler sends
 * each message through SelfMessages. The run is framed by shown start and end lines carrying the
 * count of messages sent, and it is reported to the optional FileRunControl. StripPrefix removes
 * an origin prefix from answers.
 */
#include "runcontrol/self_message.h"

#include <cstring>

#include "cmdfile/cmd_file.h"
#include "output/show.h"
#include "runcontrol/self_messages.h"
#include "util/number.h"

std::string StripPrefix(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  // compare(0, n, prefix) is 0 only when text begins with the whole prefix; a text shorter than
  // the prefix compares unequal and comes back unchanged. For example, "[FromDialog] OK" with
  // kDialogPrefix gives "OK".
  if (text.compare(0, n, prefix) == 0) return text.substr(n);
  return text;
}

int RunSelfMessageFile(const std::string& file_name, int& count, SelfMessages& messages) {
  CmdFile reader;
  ShowText("");
  ShowText("%%% Self Message Command File : " + file_name);
  ResetCmdFile(&reader);
  reader.fileName = file_name;
  reader.Handler(cmdfile::CmdKey::ZeltJornMsg) = SendSelfMessage;
  // Reset before reading, so the handler's increments number the messages from 1.
  count = 0;
  FileRunControl* control = messages.run_control();
  reader.control = control;
  if (control != nullptr) {
    // The total is counted in advance so progress can be shown against it; End follows the read
    // whatever its result.
    control->Begin(CountFileCommands(file_name, {cmdfile::CmdKey::ZeltJornMsg}));
  }
  // count goes in as user and messages as caller, which is how SendSelfMessage casts them back.
  const int result = ReadCommandFile(&reader, &count, &messages);
  if (control != nullptr) control->End();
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
  auto* messages = static_cast<SelfMessages*>(caller);
  // Incremented before sending, so FileMessageDone gets the 1-based position even when the send
  // fails.
  ++count;
  const int result = messages->SendFileMessage(reader.targetName);
  messages->FileMessageDone(count);
  return result;
}
