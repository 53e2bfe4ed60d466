// Dlg_IO_VME: the "VME IO" window (dialog 154) over the Direct VME Access
// values and actions.
//
// The window only moves values between its controls and the DirectVmeAccess
// object, maps its buttons and the Enter key to the object's actions, and
// repaints at once while a command file runs. The object outlives the window,
// so what the operator left in it is there at the next opening.
// User-interface thread only.
#pragma once

#include <QDialog>

#include "vme/vme_access.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class Dlg_IO_VME : public QDialog, public DirectVmeView {
  Q_OBJECT

 public:
  // Control ids of dialog 154; the controls carry them as object names.
  enum Id {
    kIdDone = 1,
    kIdRead = 1000,
    kIdWrite = 1001,
    kIdStatus = 1013,
    kIdReadAfterWrite = 1019,
    kIdInvert = 1021,
    kIdAddress = 1027,
    kIdDataOut = 1035,
    kIdDataIn = 1036,
    kIdDec = 1049,
    kIdHex = 1050,
    kIdBin = 1051,
    kIdCommandFile = 1072,
    kIdVersion = 1083,
    kIdRepeat = 1099,
    kIdAdaptor = 1100,
    kIdD32 = 1103,
    kIdD16 = 1104,
    kIdD8 = 1105,
    kIdA32 = 1106,
    kIdA24 = 1107,
    kIdA16 = 1108,
    kIdDpm = 1109,
    kIdBit3Api = 1110,
    kIdMemMap = 1111,
    kIdSyntaxRules = 1112,
    kIdSupervisory = 1113,
    kIdNonPrivileged = 1114,
    kIdProgram = 1115,
    kIdAdaptorUpDown = 1116,
    kIdData = 1117,
    kIdBlockTransfer = 1118,
    kIdShowDetails = 1138,
    kIdShowProgress = 1139,
    kIdExecute = 1141,
    kIdFind = 30729,
  };

  explicit Dlg_IO_VME(DirectVmeAccess& access, QWidget* parent = nullptr);
  ~Dlg_IO_VME() override;

  // Opens the window modally: the object's opening lines, status "_", an
  // empty history, the values shown. Returns Accepted ("Done") or Rejected.
  int exec() override;
  // "Done" (and the closing Enter): the controls' values go to the object;
  // the window stays open when the adaptor number is refused.
  void accept() override;
  // Closing by any way: the log is flushed and the object let go.
  void done(int result) override;

  // The control with id (the adaptor number's up-down is part of its box).
  QWidget* Control(int id) const;

  // DirectVmeView.
  void PullControls(DirectVmeValues& values) override;
  void PushControls(const DirectVmeValues& values) override;
  void Repaint() override;

 protected:
  // Enter acts by the control that has the focus (see OnEnter).
  void keyPressEvent(QKeyEvent* event) override;
  // The command-file box keeps Enter to itself: it is taken here first.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The Enter key: the next box, a write, an execution or closing.
  void OnEnter();
  // "Execute": runs the command file, the button reading "Abort" meanwhile;
  // pressed while the file runs, it stops the file after its current command.
  void OnExecute();
  // Focus to a box with its text selected.
  void FocusSelected(int id);
  void OnFocusChanged(QWidget* old_focus, QWidget* now);

  DirectVmeAccess& access_;
  QLineEdit* address_;
  QLineEdit* dataOut_;
  QLineEdit* dataIn_;
  QLineEdit* repeat_;
  QLineEdit* version_;
  QLineEdit* status_;
  QSpinBox* adaptor_;
  QComboBox* commandFile_;
  QPushButton* execute_;
  QCheckBox* readAfterWrite_;
  QCheckBox* invert_;
  QCheckBox* showDetails_;
  QCheckBox* showProgress_;
  QButtonGroup* format_;
  QButtonGroup* space_;
  QButtonGroup* method_;
  QButtonGroup* size_;
  QButtonGroup* privilege_;
  QButtonGroup* cycle_;
  // "Execute" ran by Enter in the command-file box and the focus has stayed
  // there since: the next Enter there closes the window.
  bool executedByEnter_ = false;
};

// Runs the "VME IO" window modally on the station's one set of values,
// where the operator left it the last time (centred the first time).
void RunVmeIoDialog();
