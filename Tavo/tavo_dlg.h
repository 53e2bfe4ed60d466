// MainDialog: the station's main window (dialog 102, "Tavo Software").
//
// Buttons open the Direct VME Access dialog, the self-message dialog, the
// level-1 resynch help and the release notes ("%DOC%" + the notes' file name
// in the text window); "Exit" ends the dialog with OK, Escape and the close
// box with Cancel. The main dialog is minimised while a tool dialog is open.
// The tool actions are given by start-up, so the dialog only moves the
// operator's presses to them. User-interface thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace tavo {

// What the buttons do. An empty action makes its button do nothing
// (RunMainDialog fills the empty ones with the station's own).
struct MainDialogActions {
  // "VME IO": runs the Direct VME Access dialog modally; returns when it closes.
  std::function<void()> vmeIo;
  // "Send Self Message": runs the self-message dialog modally.
  std::function<void()> selfMessage;
  // "Ask L1TCC Help ReSynch": the resynch procedure, blocking until it ends;
  // it calls repaint to have the main dialog painted while it waits.
  std::function<void(const std::function<void()>& repaint)> askLevel1ReSynch;
  // "Exit" pressed: ends what is still running (the command files of a
  // resynch, which keep the window live for this button only).
  std::function<void()> leaving;
  // The station at a glance, one short line; when given it follows the
  // caption in the window title, asked again every kStatusRefreshMs. Must
  // not wait (the dialog's thread calls it).
  std::function<std::string()> statusLine;
};

inline constexpr int kStatusRefreshMs = 2000;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // Control ids of dialog 102; the controls carry them as object names.
  enum Id {
    kIdOk = 1,
    kIdVmeIo = 1008,
    kIdSpare1 = 1005,
    kIdSpare2 = 1006,
    kIdSpare3 = 1007,
    kIdReSynch = 1014,
    kIdSystemControl = 1015,
    kIdMasterFiles = 1023,
    kIdSelfMessage = 1132,
    kIdReleaseNotes = 1010,
    kIdExperiment = 1084,
    kIdVersion = 1083,
  };

  explicit MainDialog(MainDialogActions actions, QWidget* parent = nullptr);

  // Minimises / restores the dialog around a tool dialog.
  void MinimizeSelf();
  void RestoreSelf();

  // The control with id, nullptr when there is none.
  QWidget* Control(int id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnVmeIo();
  void OnSelfMessage();
  void OnReSynch();
  void OnReleaseNotes();
  // Runs a tool dialog with the main dialog minimised meanwhile.
  void RunMinimized(const std::function<void()>& tool);
  // The caption, then the status line when there is one.
  void ShowStatus();

  MainDialogActions actions_;
  QIcon icon_;
  QString experiment_;
  QString version_;
};

}  // namespace tavo
