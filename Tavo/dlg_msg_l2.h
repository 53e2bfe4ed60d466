// Dlg_Msg_L2: the "Send Jorn Message to Self" window (dialog 182) over the
// self-message values and actions.
//
// The window only moves values between its controls and the
// SelfMessages object, maps its buttons and the Enter key to the
// object's actions, and paints at once when the object asks (while it waits
// for an answer or runs a file). The object outlives the window, so its texts
// and crate choice are there at the next opening. User-interface thread only.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "runcontrol/self_messages.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class Dlg_Msg_L2 : public QDialog, public SelfMessageView {
  Q_OBJECT

 public:
  // Control ids of dialog 182 (the crate buttons' ids are in the object's
  // crate table); the controls carry them as object names.
  enum Id {
    kIdDone = 1,
    kIdCommandFile = 1000,
    kIdStatus = 1013,
    kIdAnswer = 1014,
    kIdMessage = 1073,
    kIdVersion = 1083,
    kIdSyntaxRules = 1108,
    kIdSend = 1127,
    kIdCheckReply = 1131,
    kIdShowDetails = 1138,
    kIdShowProgress = 1139,
    kIdExecute = 1141,
    kIdFind = 30729,
  };

  explicit Dlg_Msg_L2(SelfMessages& messages, QWidget* parent = nullptr);
  ~Dlg_Msg_L2() override;

  // Opens the window modally: the object's opening lines, "_" in the status
  // and answer boxes, empty histories. Returns Accepted ("Done") or Rejected.
  int exec() override;
  // "Done" (and the closing Enter): the controls' values go to the object.
  void accept() override;
  // Closing by any way: the log is flushed and the object let go.
  void done(int result) override;

  // The control with id.
  QWidget* Control(int id) const;

  // SelfMessageView.
  void PullControls(SelfMessageValues& values) override;
  void PushControls(const SelfMessageValues& values, const std::vector<std::string>& message_history,
                    const std::vector<std::string>& file_history) override;
  void Repaint() override;

 protected:
  // Enter acts by the control that has the focus (see OnEnter).
  void keyPressEvent(QKeyEvent* event) override;
  // The combo boxes keep Enter to themselves: it is taken here first.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The Enter key: a send, an execution or closing.
  void OnEnter();
  // "Execute": runs the command file, the button reading "Abort" meanwhile;
  // pressed while the file runs, it stops the file after its current message.
  void OnExecute();
  void OnFocusChanged(QWidget* old_focus, QWidget* now);
  bool InCombo(QWidget* widget, QComboBox* combo) const;

  SelfMessages& messages_;
  QButtonGroup* crates_;
  QComboBox* message_;
  QComboBox* commandFile_;
  QPushButton* execute_;
  QLineEdit* answer_;
  QLineEdit* status_;
  QLineEdit* version_;
  QCheckBox* showDetails_;
  QCheckBox* showProgress_;
  // "Execute" ran by Enter in the command-file box and the focus has stayed
  // there since: the next Enter there closes the window.
  bool executedByEnter_ = false;
};

// Runs the "Send Jorn Message to Self" window modally on messages (the
// station's one self-message object), where the operator left it the last
// time (centred the first time).
void RunSelfMessageDialog(SelfMessages& messages);
