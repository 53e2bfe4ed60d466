// "Send Jorn Message to Self": the values and actions of the self-message
// dialog, without the toolkit. One object lives for the whole run, so its
// texts and crate choice persist between openings (its histories do not).
// The Qt window and the headless shell both drive this object. Main thread.
#pragma once

#include <string>
#include <vector>

class SelfMessageDialog;

// What a window does for the object: move values from and to its controls.
class SelfMessageView {
 public:
  virtual ~SelfMessageView() = default;
  // Takes the values from the controls into the dialog.
  virtual void ReadControls(SelfMessageDialog& dialog) = 0;
  // Puts the values into the controls; repaint_now: paint before returning.
  virtual void ShowValues(const SelfMessageDialog& dialog, bool repaint_now) = 0;
};

struct CrateButton {
  int control;          // control id
  const char* caption;  // "" for an unlabelled button
  bool enabled;
  const char* message;  // message text the button sets
};

class SelfMessageDialog {
 public:
  static constexpr int kCrates = 16;
  static const CrateButton kCrateButtons[kCrates];

  // Values, with their initial values when the program starts.
  int show_details = 0;  // has no effect
  int show_progress = 1;
  std::string answer_text;
  std::string version_label = "V1_0_F";
  int crate_choice = -1;
  std::string status_text;
  std::string message_text;
  std::string command_file = "\\Orvex";
  std::vector<std::string> message_history;  // newest first; empty at each opening
  std::vector<std::string> file_history;

  // The window in use, or null (headless). Not owned.
  void SetView(SelfMessageView* view) { view_ = view; }

  // Opening: the three opening lines, "_" in the status and answer boxes,
  // histories emptied, values shown.
  void Open();
  // Closing: flushes the log file.
  void Close();
  // A crate button: its message text becomes the message.
  void ChooseCrate(int index);
  // Sends "[FromDialog] " + message text and waits up to about 5 s for the answer.
  void Send();
  // Shows the client's last answer without clearing it.
  void CheckReply();
  // Lets the operator choose a self-message command file.
  void Find();
  // Shows "Syntax_Rules_Self_Message.Msg" and waits until it is closed.
  void SyntaxRules();
  // Runs the command file; 0 done, 1 error.
  int Execute();

  // Shows the values through the view, painting at once when asked.
  void ShowValues(bool repaint_now = false);

 private:
  void ReadControls();
  static void PutOnTop(std::vector<std::string>& history, const std::string& text);

  SelfMessageView* view_ = nullptr;
};

// The one dialog object of the run.
SelfMessageDialog& TheSelfMessageDialog();
