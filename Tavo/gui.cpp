#include "Tavo/gui.h"

#include <dlfcn.h>

#include <QApplication>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "Src/dlg_io_vme.h"
#include "Tavo/dlg_msg_l2.h"
#include "Tavo/qt_file_ui.h"
#include "Tavo/qt_resources.h"
#include "level1/resynch.h"
#include "platform/file_ui.h"

namespace tavo {

namespace {

// Qt platforms that draw without a display server.
bool IsServerlessPlatform(const std::string& name) {
  for (const char* serverless : {"offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs",
                                 "vkkhrdisplay"}) {
    if (name == serverless) return true;
  }
  return false;
}

// True when the X server of DISPLAY accepts a connection. Asked through the
// library Qt itself will use, loaded only for the question, because Qt ends
// the process when its display cannot be opened.
bool XDisplayAnswers() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool answers = false;
  if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
    void* connection = connect(nullptr, nullptr);
    if (connection != nullptr) {
      answers = has_error(connection) == 0;
      disconnect(connection);  // also frees a connection in error
    }
  }
  dlclose(xcb);
  return answers;
}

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

// The process's Qt application, made once and kept to the end of the process.
std::unique_ptr<QApplication>& Application() {
  static std::unique_ptr<QApplication> application;
  return application;
}

}  // namespace

bool GuiAvailable() {
  const char* requested = std::getenv("QT_QPA_PLATFORM");
  std::string platform = requested != nullptr ? requested : "";
  platform = platform.substr(0, platform.find(':'));  // "vnc:size=..." names "vnc"
  if (IsServerlessPlatform(platform)) return true;
  if (platform == "wayland") {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0';
  }
  return XDisplayAnswers();
}

bool CreateGuiApplication(int& argc, char** argv) {
  if (QApplication::instance() == nullptr) {
    Application() = std::make_unique<QApplication>(argc, argv);
    // The dialogs are run one after the other with exec(); closing a tool
    // dialog while the main dialog is minimised must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(resources::Icon128());
  }
  static const bool installed = [] {
    platform::InstallFileChooser(std::make_unique<QtFileChooser>());
    platform::InstallTextViewer(std::make_unique<QtTextViewer>());
    return true;
  }();
  return installed;
}

int RunStationMainDialog() { return RunMainDialog({}); }

void EndMainDialog() {
  EndRequested() = true;
  if (QCoreApplication::instance() != nullptr) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &EndRunningMainDialog,
                              Qt::QueuedConnection);
  }
}

int RunMainDialog(MainDialogActions actions) {
  if (!actions.vmeIo) actions.vmeIo = [] { RunVmeIoDialog(); };
  if (!actions.selfMessage) actions.selfMessage = [] { RunSelfMessageDialog(); };
  if (!actions.askLevel1ReSynch) {
    actions.askLevel1ReSynch = [](const std::function<void()>& repaint) { AskLevel1ReSynch(repaint); };
  }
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
