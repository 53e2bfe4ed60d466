/*
 * Wires the station's parts into MainApp's start-up. Steps returns lambdas that create the level-2
 * trigger and both servers from the settings, add the shell commands, and run or end the main
 * dialog. AddCommands registers vme, self, log, status and resynch. Most lambdas capture this, so
 * the Station must outlive the steps it returned. One FileRunControl is shared by all of them: the
 * self messages and the direct VME access are pointed at it on construction, and the exit steps
 * shut it down or abort its file.
 */
#include "Tavo/station.h"

#include <unistd.h>

#include <iostream>
#include <ostream>

#include "Tavo/station_status.h"
#include "level1/resynch.h"
#include "net/remote_console_server.h"
#include "net/teq_server.h"
#include "output/log_shell.h"
#include "runcontrol/self_shell.h"
#include "runcontrol/zelt_server.h"
#include "vme/l2_trigger.h"
#include "vme/vme_access.h"
#include "vme/vme_shell.h"
#ifdef TAVO_WITH_GUI
#include "Tavo/gui.h"
#include "platform/qt/qt_application.h"
#endif

namespace tavo {

Station::Station(const StationSettings& settings)
    : settings_(settings), self_messages_(settings.ports.zelt, run_control_.sleeper()),
      level1_lookup_(settings.l1tcc_host) {
  self_messages_.SetRunControl(&run_control_);
  TheDirectVmeAccess().SetRunControl(&run_control_);
}

namespace {

// On a terminal the shell shows a running file's progress on one line that
// is rewritten after each command and cleared when the file ends.
void FollowOnTerminal(FileRunControl& control) {
  // If either stream is redirected to a pipe or file, no progress callback is set, so no escape
  // codes reach captured output.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) return;
  control.SetProgress([](int done, int total) {
    // The cursor goes back to the start of the line, so that a console line
    // written meanwhile (an error, the summary) writes over the count.
    std::cout << "\r\x1b[K";
    // On kRunEnded the line is only cleared and no count is written, so nothing is left on screen
    // after the file stops.
    if (done != FileRunControl::kRunEnded) std::cout << ProgressText(done, total) << '\r';
    std::cout.flush();
  });
}

}  // namespace

void Station::AddCommands(OperatorShell& shell) {
  shell.Add("vme", kVmeShellUsage, VmeShellCommand);
  shell.Add("self", "self send TEXT | self check | self exec FILE | self progress on|off",
            [this](const std::vector<std::string>& args, std::ostream& out) {
              return SelfShellCommand(self_messages_, args, out);
            });
  shell.Add("log", kLogShellUsage, LogShellCommand);
  shell.Add("status", "status               servers, their peers, level-1 host, log, crates at a glance",
            [this](const std::vector<std::string>& args, std::ostream& out) {
              // args[0] is the command name, so any extra word is rejected with usage.
              if (args.size() != 1) {
                out << "status: <" << args[1] << "> is not expected; usage: status\n";
                return 1;
              }
              // This uses the default wait, so the shell may block up to kResolveWaitMs (2 s) for
              // a fresh level-1 lookup.
              for (const std::string& line : StatusLines(ReadStationStatus(settings_, level1_lookup_))) out << line << '\n';
              return 0;
            });
  shell.Add("resynch", "resynch  (ask the level-1 trigger control computer for resynch help)",
            [this](const std::vector<std::string>& args, std::ostream& out) {
              if (args.size() != 1) {
                out << "resynch: <" << args[1] << "> is not expected; usage: resynch\n";
                return 1;
              }
              AskLevel1ReSynch(settings_.Level1(), {}, &run_control_);
              return 0;
            });
}

MainApp::Steps Station::Steps(bool gui, int& argc, char** argv) {
  MainApp::Steps steps;
  steps.create_l2trigger = [] { CreateL2Trigger(); };
  steps.create_remote_console = [this] { CreateRemoteConsole(settings_.ports.remote_console, settings_.admission); };
  steps.create_zelt_server = [this] { CreateZeltServer(settings_.ports.zelt, settings_.admission); };
  // True when at least one server exists and listens; a server never created counts as not
  // listening.
  steps.servers_listening = [] {
    const TeqServer* console = RemoteConsoleServer();
    const TeqServer* zelt = ZeltServer();
    return (console != nullptr && console->listening()) || (zelt != nullptr && zelt->listening());
  };
  steps.add_shell_commands = [this](OperatorShell& shell) { AddCommands(shell); };
  steps.stop_command_files = [this] { run_control_.Shutdown(); };
  steps.abort_command_file = [this] { return run_control_.Abort(); };
  if (!gui) FollowOnTerminal(run_control_);
#ifdef TAVO_WITH_GUI
  if (gui) {
    // argc is captured by reference and argv by value, which is why both must outlive the run: the
    // application is only created when MainApp calls this step. The step yields false when no
    // display is usable.
    steps.create_gui_application = [&argc, argv] {
      return GuiAvailable() && CreateGuiApplication(argc, argv);
    };
    steps.run_main_dialog = [this] {
      // The title shows the latest level-1 lookup without waiting for it.
      auto status_line = [this] { return StatusSummary(ReadStationStatus(settings_, level1_lookup_, 0)); };
      return RunStationMainDialog(self_messages_, settings_.Level1(), run_control_, status_line) == kDialogOk;
    };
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
