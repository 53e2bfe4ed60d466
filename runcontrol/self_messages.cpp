/*
 * Carries out SelfMessages. Before an action it pulls the control values from the attached view,
 * if any. It then updates values_ and the newest-first histories, and afterwards pushes them back.
 * Repaint pushes and paints at once while an action keeps the main thread waiting. Send and
 * SendFileMessage both go through net::SendAndAwaitReply on the self client for zelt_port_,
 * differing in prefix, poll count and where the answer lands. Execute runs RunSelfMessageFile,
 * which calls back into SendFileMessage and FileMessageDone for each message; FileMessageDone
 * passes progress on to the FileRunControl when one is set.
 */
#include "runcontrol/self_messages.h"

#include <algorithm>

#include "cmdfile/file_utils.h"
#include "net/reply_wait.h"
#include "net/teq_client.h"
#include "output/log_file.h"
#include "output/show.h"
#include "runcontrol/self_message.h"

// Indexed by ChooseCrate in this order; the chosen row's message becomes the message text.
const CrateButton SelfMessages::kCrateButtons[kCrates] = {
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
constexpr char kExecutingStatus[] = "Executing Command File";
}  // namespace

// The sleeper is kept as a reference, so it must outlive this object.
SelfMessages::SelfMessages(std::uint16_t zelt_port, platform::Sleeper& sleeper)
    : zelt_port_(zelt_port), sleeper_(sleeper) {}

void SelfMessages::PullControls() {
  if (view_ != nullptr) view_->PullControls(values_);
}

void SelfMessages::PushControls() {
  if (view_ != nullptr) view_->PushControls(values_, message_history_, file_history_);
}

void SelfMessages::Repaint() {
  // The values are pushed first, so the painted controls show the current values.
  PushControls();
  if (view_ != nullptr) view_->Repaint();
}

// The self client is made by the first self message, from either the
// dialog or a file.
TeqClient& SelfMessages::Client() { return SelfClient(zelt_port_); }

void SelfMessages::PutOnTop(std::vector<std::string>& history, const std::string& text) {
  // Every copy of text is removed, then it is put in front. For example, {"b","a","b"} with "b"
  // gives {"b","a"}.
  history.erase(std::remove(history.begin(), history.end(), text), history.end());
  history.insert(history.begin(), text);
}

void SelfMessages::Open() {
  ShowText(" ");
  ShowText(" *************** Send L2 Fake ZELT Message Dialog ***************");
  ShowText(" ");
  message_history_.clear();
  file_history_.clear();
  values_.status_text = "_";
  values_.answer_text = "_";
  PushControls();
}

void SelfMessages::Close() { FlushLogFile(); }

void SelfMessages::ChooseCrate(int index) {
  PullControls();
  // An index outside 0..15 changes nothing, but the controls are still pushed back.
  if (index >= 0 && index < kCrates) {
    values_.crate_choice = index;
    values_.message_text = kCrateButtons[index].message;
  }
  PushControls();
}

int SelfMessages::Send() {
  PullControls();
  // An empty message is sent (and refused by the server), but it is nothing
  // to pick again from the history.
  if (!values_.message_text.empty()) PutOnTop(message_history_, values_.message_text);
  values_.status_text = "_";
  const std::string message = self_message::kDialogPrefix + values_.message_text;
  // 50 polls at 100 ms each, about 5 seconds in all.
  const net::ReplyWait wait{self_message::kDialogPolls, self_message::kPollMs};
  const auto outcome = net::SendAndAwaitReply(
      Client(), message, wait, sleeper_,
      [this] {
        values_.answer_text = "_Waiting for Reply";
        Repaint();
        // Shown only if no answer comes in time.
        values_.answer_text += "....Timed out";
      },
      values_.answer_text);
  int result = 0;
  // Only a failed send is an error. A timed-out wait still returns 0 and keeps its timed-out text.
  if (outcome == net::ReplyOutcome::kSendFailed) {
    values_.answer_text = "_Error Sending Message";
    ShowError("Error Sending Msg: " + values_.message_text);
    result = 1;
  } else {
    // The prefix is removed only when the answer starts with it.
    values_.answer_text = StripPrefix(values_.answer_text, self_message::kDialogPrefix);
  }
  PushControls();
  return result;
}

int SelfMessages::CheckReply() {
  PullControls();
  values_.answer_text = "No Reply Found";
  int result = 1;
  // FindSelfClient does not make a client. With none, the result stays 1 and the answer is "No
  // Reply Found".
  if (TeqClient* client = FindSelfClient(zelt_port_)) result = client->GetReply(values_.answer_text);
  values_.answer_text = StripPrefix(values_.answer_text, self_message::kDialogPrefix);
  PushControls();
  return result;
}

int SelfMessages::Find() {
  PullControls();
  values_.status_text = "_";
  std::string path;
  // The command file and file history change only when the result is 0; the result is returned
  // either way.
  const int result = FindFile(path, "msg*", "");
  if (result == 0) {
    values_.command_file = path;
    PutOnTop(file_history_, path);
  }
  PushControls();
  return result;
}

int SelfMessages::SyntaxRules() { return OpenInNotepad("Syntax_Rules_Self_Message.Msg", "%DOC%"); }

int SelfMessages::Execute() {
  PullControls();
  ShowText("");
  ShowText(std::string("%---- Executing ") + kFileKind + " ----");
  values_.status_text = kExecutingStatus;
  // Repaint rather than PushControls, so the executing status is painted before the blocking run.
  Repaint();
  int count = 0;
  // *this is passed so that each message of the file comes back to SendFileMessage and
  // FileMessageDone on this object.
  const int result = RunSelfMessageFile(values_.command_file, count, *this);
  ShowText("");
  values_.status_text = (result != 0 ? "Error during " : "Done Executing ") + std::string(kFileKind);
  ShowText("%---- " + values_.status_text + " ---- ");
  PushControls();
  FlushLogFile();
  return result;
}

int SelfMessages::SendFileMessage(const std::string& text) {
  const std::string message = self_message::kFilePrefix + text;
  const bool progress = values_.show_progress != 0;
  // Without progress the messages of a file go one after the other, unwaited.
  net::ReplyWait wait{progress ? self_message::kFilePolls : 0, self_message::kPollMs};
  wait.after_failed_send = true;
  // The answer goes into a local first, so values_.answer_text changes only when progress is
  // shown.
  std::string answer;
  const auto outcome = net::SendAndAwaitReply(
      Client(), message, wait, sleeper_,
      [this, &text, &answer] {
        // The message text shows the file's message that is being waited on.
        values_.message_text = text;
        values_.answer_text = "_Waiting for Reply";
        Repaint();
        answer = values_.answer_text + "....Timed out";
      },
      answer);
  if (progress) {
    // The answer box gets the answer without "[FromMsgFile] ", or the timed-out text, only with
    // progress.
    values_.answer_text = StripPrefix(answer, self_message::kFilePrefix);
    Repaint();
  }
  // A timeout still counts as sent, so only a failed send stops the file.
  return outcome == net::ReplyOutcome::kSendFailed ? 1 : 0;
}


void SelfMessages::FileMessageDone(int done) {
  // Without a run control the total is 0.
  const int total = control_ != nullptr ? control_->total() : 0;
  if (values_.show_progress != 0) {
    // For example, done 3 of total 40 gives the status "Executing Command File: " followed by
    // ProgressText(3, 40).
    values_.status_text = std::string(kExecutingStatus) + ": " + ProgressText(done, total);
    Repaint();
  }
  // The run control hears of every message, whether or not progress is shown.
  if (control_ != nullptr) control_->CommandDone(done);
}
