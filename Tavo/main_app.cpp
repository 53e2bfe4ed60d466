// Start-up, session and exit of the station.
#include "Tavo/main_app.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "Tavo/line_editor.h"
#include "output/log_file.h"
#include "output/show.h"
#include "platform/drive.h"

namespace tavo {

MainApp::MainApp(Options options, Steps steps) : options_(options), steps_(std::move(steps)) {
  if (steps_.add_shell_commands) steps_.add_shell_commands(shell_);
}

int MainApp::InitInstance() {
  if (options_.handle_signals) HandleStopSignals();
  // The drive of the run is the drive root found now; it stays the same
  // whatever the environment says later.
  platform::SetDriveRoot(platform::DriveRoot());
  SetEnvironment();
  SeedDrive();
  // With a display the session is the main dialog, if the toolkit comes up.
  bool dialogs = !options_.headless && steps_.run_main_dialog != nullptr;
  if (dialogs && steps_.create_gui_application) dialogs = steps_.create_gui_application();
  dialogs_ = dialogs;
  if (!dialogs && options_.line_editing) StartLineEditor();
  OpenConsole();
  OpenLogFile();
  ReportSeeding();
  WriteBanner();
  // The banner is on disk before the crates are probed.
  FlushLogFile();
  if (steps_.create_l2trigger) steps_.create_l2trigger();
  ShowText("");
  if (steps_.create_remote_console) steps_.create_remote_console();
  if (steps_.create_zelt_server) steps_.create_zelt_server();
  if (steps_.servers_listening && !steps_.servers_listening()) {
    ShowError(kNoServerLine);
    // With dialogs the operator still gets the station's local functions;
    // headless it would only wait for input nobody can send it remotely.
    if (!dialogs_) {
      CloseLogFile();
      return 1;
    }
  }
  if (RunSession()) {
    WriteExit();
  } else {
    // Left without the exit lines (Escape, the close box): every record is
    // already in the log file; this puts it on the disk as well.
    FlushLogFile();
  }
  // Nothing else is torn down: the process ends with the servers running.
  return 0;
}

// SIGINT, SIGTERM and SIGHUP are taken by a thread of their own (they stay
// blocked in every other thread, which inherit this mask), so a signal never
// interrupts a writer halfway; each asks the session to end. A console reader
// that went away must not end the station either: SIGPIPE is ignored.
void MainApp::HandleStopSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([this, stop] {
    for (;;) {
      int signal = 0;
      if (sigwait(&stop, &signal) == 0) OnStopSignal(signal);
    }
  }).detach();
}

// Ctrl-C at the shell's prompt while a command file runs stops the file, not
// the station; at an idle prompt, and SIGTERM always, the station leaves.
void MainApp::OnStopSignal(int signal) {
  if (signal == SIGINT && !dialogs_ && options_.prompt && steps_.abort_command_file &&
      steps_.abort_command_file()) {
    return;
  }
  RequestStop();
}

void MainApp::RequestStop() {
  if (steps_.stop_command_files) steps_.stop_command_files();
  shell_.RequestStop();
  if (dialogs_ && steps_.end_main_dialog) steps_.end_main_dialog();
}

void MainApp::SetEnvironment() {
  for (const auto& assignment : kEnvironment) ::setenv(assignment[0], assignment[1], 1);
}

// The drive root holds the directories the variables name: whatever of the
// shipped template is missing there is copied in, nothing is overwritten.
void MainApp::SeedDrive() {
  template_dir_ = platform::TemplateDir();
  seed_result_ = platform::SeedDriveRoot(template_dir_);
}

// Written once the log is open, so the log keeps it too.
void MainApp::ReportSeeding() {
  if (seed_result_ == 0) return;
  std::string root = platform::DriveRoot();
  if (template_dir_.empty())
    ShowWarning("Drive root <" + root + "> not seeded: no Orvex template found");
  else
    ShowWarning("Drive root <" + root + ">: not every file of <" + template_dir_ + "> could be copied");
}

// The console then writes through the editor, which keeps console lines
// above the line the operator types.
void MainApp::StartLineEditor() {
  auto editor = std::make_shared<LineEditor>(STDIN_FILENO, STDOUT_FILENO,
                                             platform::DriveRoot() + kShellHistoryFile, "tavo> ");
  if (!editor->ok()) return;
  output::SetConsoleFactory(
      [editor]() -> std::unique_ptr<platform::ConsoleSink> { return std::make_unique<EditorConsoleSink>(editor); });
  shell_.SetLineEditor(editor);
}

void MainApp::WriteBanner() {
  for (const char* line : kBanner) ShowText(line);
}

bool MainApp::RunSession() {
  if (dialogs_) return steps_.run_main_dialog();
  std::istream& in = options_.in != nullptr ? *options_.in : std::cin;
  std::ostream& out = options_.out != nullptr ? *options_.out : std::cout;
  shell_.Run(in, out, options_.prompt);
  return true;  // "exit", SIGINT, SIGTERM and SIGHUP all leave as the Exit button does
}

void MainApp::WriteExit() {
  ShowText("");
  ShowText(kExitLine);
  CloseLogFile();
  std::this_thread::sleep_for(std::chrono::milliseconds(options_.exit_pause_ms));
}

int ParseCommandLine(int argc, char** argv, MainApp::Options& options, std::ostream& err) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      err << "usage: tavo [--headless]\n"
             "  --headless  no dialogs: servers, console and the operator shell on standard input\n";
      return 0;
    } else {
      err << "tavo: unknown argument <" << arg << ">\nusage: tavo [--headless]\n";
      return 2;
    }
  }
  return -1;
}

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace tavo
