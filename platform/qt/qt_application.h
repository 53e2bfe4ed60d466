// The Qt application of the station: is there a display, and the one
// QApplication with the Qt file chooser and text window installed.
//
// Main thread only, in this order: GuiAvailable, then CreateGuiApplication
// (early, before the console and the log, so every later window can be shown).
#pragma once

namespace tavo {

// True when dialogs can be shown: QT_QPA_PLATFORM names a platform that needs
// no display server (offscreen, minimal, vnc, ...), or the X display in
// DISPLAY accepts a connection. Does not create the Qt application.
bool GuiAvailable();

// Creates the process's QApplication (kept until the process ends) unless
// one exists, and installs the Qt file chooser and text window for FindFile
// and OpenInNotepad. argc and argv must outlive the application. True when
// it exists afterwards; calling it again does nothing.
bool CreateGuiApplication(int& argc, char** argv);

}  // namespace tavo
