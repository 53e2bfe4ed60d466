#include "platform/qt/qt_application.h"

#include <dlfcn.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/file_ui.h"
#include "platform/qt/qt_file_ui.h"
#include "platform/qt/qt_resources.h"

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

}  // namespace tavo
