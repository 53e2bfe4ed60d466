// The station's dialogs as start-up sees them: is there a display, make the
// Qt application, run the main dialog.
//
// Main thread only, in this order: GuiAvailable, CreateGuiApplication (early,
// before the console and the log, so every later window can be shown), then
// RunMainDialog once the servers are running.
#pragma once

#include "Tavo/tavo_dlg.h"

namespace tavo {

// Results of RunMainDialog: the identities of the dialog's ends.
inline constexpr int kDialogOk = 1;      // "Exit"
inline constexpr int kDialogCancel = 2;  // Escape or the close box

// True when dialogs can be shown: QT_QPA_PLATFORM names a platform that needs
// no display server (offscreen, minimal, vnc, ...), or the X display in
// DISPLAY accepts a connection. Does not create the Qt application.
bool GuiAvailable();

// Creates the process's QApplication (kept until the process ends) unless
// one exists, and installs the Qt file chooser and text window for FindFile
// and OpenInNotepad. argc and argv must outlive the application. True when
// it exists afterwards; calling it again does nothing.
bool CreateGuiApplication(int& argc, char** argv);

// Runs the station's main dialog: RunMainDialog with the station's own actions.
int RunStationMainDialog();

// Ends the main dialog as its Exit button does (a stop request, SIGINT or
// SIGTERM): the windows open above it are closed first, top first. When no
// main dialog runs yet, the next one ends as soon as it starts. Thread safe:
// it only posts to the user-interface thread.
void EndMainDialog();

// Runs MainDialog modally with actions. Each action left empty is the
// station's own: vmeIo the Direct VME Access dialog, selfMessage the
// self-message dialog (each on the station's one set of values),
// askLevel1ReSynch the level-1 resynch procedure. Returns kDialogOk or
// kDialogCancel. Requires the application.
int RunMainDialog(MainDialogActions actions);

}  // namespace tavo
