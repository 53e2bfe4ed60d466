// The station's own start-up steps: what each part of Tavo adds to the
// sequence of MainApp (crates, servers, shell commands, dialogs).
#pragma once

#include "Tavo/main_app.h"

namespace tavo {

// Every step of the station. gui: make the dialogs available when a display
// allows (false: headless only). Main thread.
MainApp::Steps StationSteps(bool gui, int& argc, char** argv);

// The commands of the station's parts for the operator shell: vme, self, log, resynch.
void AddStationCommands(OperatorShell& shell);

}  // namespace tavo
