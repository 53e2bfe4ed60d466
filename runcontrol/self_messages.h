// SelfMessages: the values and actions of "Send Jorn Message to Self",
// without a toolkit. One self message at a time from the message text, or a
// self-message command file, each sent through the station's self client to
// its own ZELT server and answered there as any run-control command.
//
// The station keeps one object for the whole run, so its texts and crate
// choice persist between openings (its histories do not). A window (the Qt
// dialog) attaches itself as the view: the object pulls the control values
// from it before an action and pushes them back after; the headless shell
// sets the values directly and reads the actions' results.
//
// Not thread safe: the object and its view are used on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmdfile/file_run.h"
#include "platform/sleeper.h"

class TeqClient;

// The values of the tool, in the order of the dialog, with their initial values.
struct SelfMessageValues {
  int show_details = 0;  // has no effect
  int show_progress = 1;
  std::string answer_text;
  std::string version_label = "V1_0_F";
  int crate_choice = -1;
  std::string status_text;
  std::string message_text;
  std::string command_file = "\\Orvex";
};

// The window of the tool, when one is open.
class SelfMessageView {
 public:
  virtual ~SelfMessageView() = default;
  // Copies what the operator set in the controls into values.
  virtual void PullControls(SelfMessageValues& values) = 0;
  // Puts values (and the histories) into the controls.
  virtual void PushControls(const SelfMessageValues& values,
                            const std::vector<std::string>& message_history,
                            const std::vector<std::string>& file_history) = 0;
  // Paints at once (while an action keeps the main thread waiting).
  virtual void Repaint() = 0;
};

struct CrateButton {
  int control;          // control id
  const char* caption;  // "" for an unlabelled button
  bool enabled;
  const char* message;  // message text the button sets
};

class SelfMessages {
 public:
  static constexpr int kCrates = 16;
  static const CrateButton kCrateButtons[kCrates];

  // Self messages through the self client towards zelt_port of the local
  // machine, pausing through sleeper.
  explicit SelfMessages(std::uint16_t zelt_port,
                        platform::Sleeper& sleeper = platform::RealSleeper());

  SelfMessageValues& values() { return values_; }
  const SelfMessageValues& values() const { return values_; }
  // Newest first; both start empty at each opening.
  const std::vector<std::string>& message_history() const { return message_history_; }
  const std::vector<std::string>& file_history() const { return file_history_; }
  // Attaches the open window; nullptr when it closes.
  void SetView(SelfMessageView* view) { view_ = view; }
  // The station's control of its file runs, given to every file Execute
  // runs (none: files run to their end). Lives longer than the object's use.
  void SetRunControl(FileRunControl* control) { control_ = control; }
  FileRunControl* run_control() const { return control_; }

  // Opening: the three opening lines, "_" in the status and answer boxes,
  // histories emptied, values shown.
  void Open();
  // Closing: flushes the log file.
  void Close();
  // A crate button: its message text becomes the message.
  void ChooseCrate(int index);
  // "Send": sends "[FromDialog] " + message text and waits up to about 5 s for
  // the answer, shown in the answer box without the prefix. 0 when sent
  // (answered or not), 1 when sending failed.
  int Send();
  // "Check Reply": shows the client's last answer without clearing it.
  // 0 when there is one, 1 when there is none ("No Reply Found").
  int CheckReply();
  // "Find...": lets the operator choose a self-message command file. 0 when
  // one was chosen, 1 when cancelled.
  int Find();
  // "Syntax Rules": shows "Syntax_Rules_Self_Message.Msg" and waits until it
  // is closed. 0.
  int SyntaxRules();
  // "Execute": runs the command file between its "%---- " lines; the log is
  // flushed after. 0 done, 1 error.
  int Execute();

  // One message of a command file: "[FromMsgFile] " + text; with show
  // progress, shows it and its answer (waiting up to about 2 s, even when the
  // send failed). 0 when sent, 1 when sending failed.
  int SendFileMessage(const std::string& text);
  // A message of a command file is done, the done-th of the run: with show
  // progress, the status box says "Executing Command File: 3 of 40 commands".
  void FileMessageDone(int done);

 private:
  void PullControls();
  void PushControls();
  void Repaint();
  TeqClient& Client();
  static void PutOnTop(std::vector<std::string>& history, const std::string& text);

  const std::uint16_t zelt_port_;
  platform::Sleeper& sleeper_;
  SelfMessageValues values_;
  std::vector<std::string> message_history_;
  std::vector<std::string> file_history_;
  SelfMessageView* view_ = nullptr;
  FileRunControl* control_ = nullptr;
};
