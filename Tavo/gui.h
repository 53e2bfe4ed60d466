// The station's main dialog as start-up sees it: run it, end it. The Qt
// application itself is made earlier (platform/qt/qt_application.h).
//
// Main thread only: RunMainDialog once the servers are running; EndMainDialog
// from any thread.
#pragma once

#include "Tavo/tavo_dlg.h"
#include "level1/resynch.h"

class FileRunControl;
class SelfMessages;

namespace tavo {

// Results of RunMainDialog: the identities of the dialog's ends.
inline constexpr int kDialogOk = 1;      // "Exit"
inline constexpr int kDialogCancel = 2;  // Escape or the close box

// Runs the station's main dialog: RunMainDialog with the station's own
// actions: the Direct VME Access dialog, the self-message dialog on
// self_messages, the resynch procedure with the computer at level1, and
// status_line for the window title (may be empty). While control runs a
// command file the windows stay painted and only the Abort buttons and "Exit"
// take the operator's input; "Exit" stops the file.
int RunStationMainDialog(SelfMessages& self_messages, const level1::Address& level1,
                         FileRunControl& control, std::function<std::string()> status_line = {});

// Ends the main dialog as its Exit button does (a stop request, SIGINT or
// SIGTERM): the windows open above it are closed first, top first. When no
// main dialog runs yet, the next one ends as soon as it starts. Thread safe:
// it only posts to the user-interface thread.
void EndMainDialog();

// Runs MainDialog modally with actions (an empty one makes its button do
// nothing). Returns kDialogOk or kDialogCancel. Requires the application.
int RunMainDialog(MainDialogActions actions);

}  // namespace tavo
