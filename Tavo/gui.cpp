#include "Tavo/gui.h"

#include <QApplication>
#include <atomic>

#include "Src/dlg_io_vme.h"
#include "Tavo/dlg_msg_l2.h"
#include "cmdfile/file_run.h"
#include "level1/resynch.h"
#include "platform/qt/run_gate.h"

namespace tavo {

namespace {

// A stop request for the main dialog, from any thread; taken by the dialog
// that it ends.
std::atomic<bool>& EndRequested() {
  static std::atomic<bool> requested{false};
  return requested;
}

// The main dialog while RunMainDialog runs it. User-interface thread only.
MainDialog*& RunningMainDialog() {
  static MainDialog* running = nullptr;
  return running;
}

// On the user-interface thread: ends the running main dialog, if any, by its
// Exit action, after closing the windows open above it.
void EndRunningMainDialog() {
  MainDialog* main = RunningMainDialog();
  if (main == nullptr || !EndRequested().exchange(false)) return;
  // Each window's own loop ends when control gets back to it; a text window
  // with unsaved changes still asks whether to save them.
  for (QWidget* top = QApplication::activeModalWidget(); top != nullptr && top != main;
       top = QApplication::activeModalWidget()) {
    if (!top->close()) break;
  }
  main->accept();
}

}  // namespace

int RunStationMainDialog(SelfMessages& self_messages, const level1::Address& level1,
                         FileRunControl& control, std::function<std::string()> status_line) {
  // A command file keeps this thread busy: between its commands and in its
  // pauses the gate lets the windows paint and the Abort and Exit buttons act.
  RunGate gate([&control] { return control.running(); });
  FileRunControl::Poll before = control.SetPoll([&gate] { gate.Pump(); });
  MainDialogActions actions;
  actions.statusLine = std::move(status_line);
  actions.vmeIo = [] { RunVmeIoDialog(); };
  actions.selfMessage = [&self_messages] { RunSelfMessageDialog(self_messages); };
  actions.askLevel1ReSynch = [level1, &control](const std::function<void()>& repaint) {
    AskLevel1ReSynch(level1, repaint, &control);
  };
  actions.leaving = [&control] { control.Shutdown(); };
  const int result = RunMainDialog(std::move(actions));
  control.SetPoll(std::move(before));
  return result;
}

void EndMainDialog() {
  EndRequested() = true;
  if (QCoreApplication::instance() != nullptr) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &EndRunningMainDialog,
                              Qt::QueuedConnection);
  }
}

int RunMainDialog(MainDialogActions actions) {
  MainDialog dialog(std::move(actions));
  RunningMainDialog() = &dialog;
  // A stop asked before the dialog ran ends it as soon as it runs.
  if (EndRequested()) {
    QMetaObject::invokeMethod(&dialog, &EndRunningMainDialog, Qt::QueuedConnection);
  }
  int result = dialog.exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
  RunningMainDialog() = nullptr;
  return result;
}

}  // namespace tavo
