/*
 * Carries out the actions of the self-message dialog on one long-lived object. Each action reads
 * the controls through the view when one is attached, changes the values, and shows them back.
 * Send goes through the self client and polls for an answer. Execute hands the command file to
 * RunSelfMessageFile. PutOnTop keeps both histories newest first with no repeats.
 */
#include "runcontrol/self_message_dialog.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cmdfile/file_utils.h"
#include "net/teq_client.h"
#include "output/log_file.h"
#include "output/show.h"
#include "runcontrol/self_message.h"

// ChooseCrate indexes this table in order, and the chosen row's message becomes the message text;
// disabled rows still carry a text.
const CrateButton SelfMessageDialog::kCrateButtons[kCrates] = {
    {1128, "Delta Crate", true, "L2Script Delta"},
    {1129, "", true, "Not Implemented "},
    {1130, "", true, "Not Implemented "},
    {1132, "", true, "Not Implemented "},
    {1133, "", true, "Not Implemented "},
    {1134, "", true, "Not Implemented "},
    {1152, "Apex Crate", true, "L2Script Apex_Crate"},
    {1136, "", false, "Not Implemented "},
    {1137, "", false, "Not Implemented "},
    {1140, "", false, "Not Implemented "},
    {1143, "", false, "Not Implemented "},
    {1144, "", false, "Not Implemented "},
    {1142, "", false, "Not Implemented "},
    {1145, "", false, "Not Implemented "},
    {1148, "", false, "Not Implemented "},
    {1147, "", false, "Not Implemented "},
};

namespace {
constexpr char kFileKind[] = "Self Message Command File";
}  // namespace

void SelfMessageDialog::ReadControls() {
  if (view_ != nullptr) view_->ReadControls(*this);
}

void SelfMessageDialog::ShowValues(bool repaint_now) {
  if (view_ != nullptr) view_->ShowValues(*this, repaint_now);
}

void SelfMessageDialog::PutOnTop(std::vector<std::string>& history, const std::string& text) {
  // Every copy of text is removed before it is inserted at the front, so a text appears once. For
  // example, {"b","a","b"} with "b" gives {"b","a"}.
  history.erase(std::remove(history.begin(), history.end(), text), history.end());
  history.insert(history.begin(), text);
}

void SelfMessageDialog::Open() {
  ShowText(" ");
  ShowText(" *************** Send L2 Fake ZELT Message Dialog ***************");
  ShowText(" ");
  message_history.clear();
  file_history.clear();
  // "_" is the value the status and answer boxes get at each opening.
  status_text = "_";
  answer_text = "_";
  ShowValues();
}

void SelfMessageDialog::Close() { FlushLogFile(); }

void SelfMessageDialog::ChooseCrate(int index) {
  ReadControls();
  if (index >= 0 && index < kCrates) {
    crate_choice = index;
    message_text = kCrateButtons[index].message;
  }
  ShowValues();
}

void SelfMessageDialog::Send() {
  ReadControls();
  PutOnTop(message_history, message_text);
  status_text = "_";
  const std::string message = self_message::kDialogPrefix + message_text;
  // The client is made on the first send and kept for later ones.
  if (SelfClient() == nullptr) CreateSelfClient();
  TeqClient& client = *SelfClient();
  client.ClearReply();
  if (client.Send(message) != 0) {
    answer_text = "_Error Sending Message";
    ShowError("Error Sending Msg: " + message_text);
  } else {
    answer_text = "_Waiting for Reply";
    // Painted now, because the poll below keeps the main thread busy for up to about 5 seconds.
    ShowValues(true);
    // Shown only if no answer comes in time.
    answer_text += "....Timed out";
    // 50 polls with 100 ms pauses between them; a GetReply result of 0 ends the wait early.
    for (int i = 0; i < self_message::kDialogPolls; ++i) {
      if (client.GetReply(answer_text) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(self_message::kPollMs));
    }
    // The prefix is removed only when the answer begins with it.
    answer_text = StripPrefix(answer_text, self_message::kDialogPrefix);
  }
  ShowValues();
}

void SelfMessageDialog::CheckReply() {
  ReadControls();
  // This preset is what is shown when there is no client.
  answer_text = "No Reply Found";
  if (SelfClient() != nullptr) SelfClient()->GetReply(answer_text);
  answer_text = StripPrefix(answer_text, self_message::kDialogPrefix);
  ShowValues();
}

void SelfMessageDialog::Find() {
  ReadControls();
  status_text = "_";
  std::string path;
  // Only a chosen file replaces the command file and tops the history; otherwise command_file
  // keeps its value.
  if (FindFile(path, "msg*", "") == 0) {
    command_file = path;
    PutOnTop(file_history, path);
  }
  ShowValues();
}

void SelfMessageDialog::SyntaxRules() { OpenInNotepad("Syntax_Rules_Self_Message.Msg", "%DOC%"); }

int SelfMessageDialog::Execute() {
  ReadControls();
  ShowText("");
  ShowText(std::string("%---- Executing ") + kFileKind + " ----");
  status_text = "Executing Command File";
  // Painted now, so the executing status is visible while the file run blocks.
  ShowValues(true);
  int count = 0;
  const int result = RunSelfMessageFile(command_file, count, this);
  ShowText("");
  // The status names the outcome, and the same text goes into the closing "%---- " line.
  status_text = (result != 0 ? "Error during " : "Done Executing ") + std::string(kFileKind);
  ShowText("%---- " + status_text + " ---- ");
  ShowValues();
  // The log is flushed after every file run, whatever its result.
  FlushLogFile();
  return result;
}

SelfMessageDialog& TheSelfMessageDialog() {
  // Made on the first call and never deleted, so every caller shares this one object.
  static SelfMessageDialog* dialog = new SelfMessageDialog;  // lives for the whole run
  return *dialog;
}
