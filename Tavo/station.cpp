#include "Tavo/station.h"

#include <ostream>

#include "level1/resynch.h"
#include "net/remote_console_server.h"
#include "output/log_shell.h"
#include "runcontrol/self_shell.h"
#include "runcontrol/zelt_server.h"
#include "vme/l2_trigger.h"
#include "vme/vme_shell.h"
#ifdef TAVO_WITH_GUI
#include "Tavo/gui.h"
#include "platform/qt/qt_application.h"
#endif

namespace tavo {

void AddStationCommands(OperatorShell& shell) {
  shell.Add("vme", kVmeShellUsage, VmeShellCommand);
  shell.Add("self", "self send TEXT | self check | self exec FILE | self progress on|off",
            SelfShellCommand);
  shell.Add("log", kLogShellUsage, LogShellCommand);
  shell.Add("resynch", "resynch  (ask the level-1 trigger control computer for resynch help)",
            [](const std::vector<std::string>& args, std::ostream& out) {
              if (args.size() != 1) {
                out << "usage: resynch\n";
                return 1;
              }
              AskLevel1ReSynch({});
              return 0;
            });
}

MainApp::Steps StationSteps(bool gui, int& argc, char** argv) {
  MainApp::Steps steps;
  steps.create_l2trigger = [] { CreateL2Trigger(); };
  steps.create_remote_console = [] { CreateRemoteConsole(remote_console::kPort); };
  steps.create_zelt_server = [] { CreateZeltServer(); };
  steps.add_shell_commands = AddStationCommands;
#ifdef TAVO_WITH_GUI
  if (gui) {
    steps.create_gui_application = [&argc, argv] {
      return GuiAvailable() && CreateGuiApplication(argc, argv);
    };
    steps.run_main_dialog = [] { return RunStationMainDialog() == kDialogOk; };
    steps.end_main_dialog = [] { EndMainDialog(); };
  }
#else
  (void)gui;
  (void)argc;
  (void)argv;
#endif
  return steps;
}

}  // namespace tavo
