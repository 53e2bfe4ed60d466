// MainApp: the whole life of the station, from setting its directory
// variables to the exit lines.
//
// Start-up opens the console and the log, writes the banner, then runs the
// steps the other parts of the station put in (the L2Trigger with its crates,
// the remote console and ZELT servers), then the operator's session: the main
// dialog when there is a display, else the operator shell on standard input.
// Leaving by Exit (or, headless, by "exit", SIGINT, SIGTERM or SIGHUP) writes the exit
// lines, closes the log and pauses two seconds. Main thread only, except
// RequestStop.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>

#include "Tavo/operator_shell.h"

namespace tavo {

// The directory variables, in the order start-up puts them into the
// environment. Paths are relative to the drive root.
inline constexpr const char* kEnvironment[][2] = {
    {"ORVEX", "\\Orvex"},
    {"DOC", "\\Orvex\\Doc"},
    {"CONFIG", "\\Orvex\\Q7_Config"},
    {"CNX", "\\Orvex\\Q7_Cnx"},
    {"Jorn_CNX", "\\Orvex\\Q7_Jorn_Cnx"},
    {"Jorn_RND", "\\Orvex\\Q7_Jorn_Rnd"},
};

inline constexpr const char* kBanner[] = {
    "------------------ Tavo Software -------------",
    "",
    "VME R/W Access Mode: Individual Calls to Bit3 API",
    "Hardware Configuration: Quarn Trigger",
};
inline constexpr char kExitLine[] = "-------------------- Exit -------------------";
inline constexpr char kNoServerLine[] =
    "Neither the Remote Console nor the ZELT Server is listening: nothing can reach this station";
// The pause after the log is closed, so the last lines can be read.
inline constexpr int kExitPauseMs = 2000;

class MainApp {
 public:
  struct Options {
    bool headless = true;         // no dialogs: the operator shell instead
    bool handle_signals = false;  // SIGINT, SIGTERM and SIGHUP leave as "exit" does
    std::istream* in = nullptr;   // the shell's input; nullptr: standard input
    std::ostream* out = nullptr;  // its answers; nullptr: standard output
    bool prompt = false;          // "tavo> " before each command
    // Standard input and output are the operator's terminal: line editing
    // and history, console lines above the typed line (headless only).
    bool line_editing = false;
    int exit_pause_ms = kExitPauseMs;
  };

  // What the other parts of the station add to start-up. Each runs on the
  // main thread at its place in the sequence; an empty one is passed over.
  struct Steps {
    // With dialogs: makes the toolkit's application, before the console and
    // the log, after the stop signals are set up (the toolkit's threads must
    // inherit them blocked). false: no dialogs can be shown, run headless.
    std::function<bool()> create_gui_application;
    std::function<void()> create_l2trigger;       // probes the adaptors, makes the crates
    std::function<void()> create_remote_console;  // the remote-console server
    std::function<void()> create_zelt_server;     // the run-control (ZELT) server
    // After both servers: true when at least one of them listens. Headless,
    // a station that serves nobody stops its start-up with an error.
    std::function<bool()> servers_listening;
    // Commands of the other parts for the operator shell.
    std::function<void(OperatorShell&)> add_shell_commands;
    // The operator's session with a display: runs the main dialog modally;
    // true when it ended by its Exit button (OK), false for Escape or the
    // close box.
    std::function<bool()> run_main_dialog;
    // Called on the signal thread at SIGINT, SIGTERM or SIGHUP when the session is
    // the main dialog: must only post to the dialog's thread, which then ends
    // the dialog by its Exit action (at once, if it starts later).
    std::function<void()> end_main_dialog;
    // Called on the signal thread when the session is to end: ends the
    // command file in progress (and its pause) and every later one, so that
    // the exit is not held up by a file.
    std::function<void()> stop_command_files;
    // Called on the signal thread at SIGINT in the interactive shell: aborts
    // the command file in progress; true when one was running (the station
    // then stays), false when the shell was idle (the station leaves).
    std::function<bool()> abort_command_file;
  };

  MainApp(Options options, Steps steps);

  // Runs start-up, the operator's session and the exit. Returns the process's
  // exit status: 0, or 1 when headless and no server could listen (the
  // session is then not run); the caller ends the process at once, without
  // stopping the servers' threads. Main thread; with handle_signals it must be called
  // before any other thread is started.
  int InitInstance();

  // Ends the session as "exit" (or the Exit button) does, after stopping any
  // command file. Thread safe.
  void RequestStop();
  // What SIGINT or SIGTERM does (on the signal thread): RequestStop, except
  // that SIGINT at the interactive shell's prompt while a command file runs
  // only aborts that file.
  void OnStopSignal(int signal);

  OperatorShell& shell() { return shell_; }

 private:
  void HandleStopSignals();
  void SetEnvironment();
  void SeedDrive();
  void ReportSeeding();
  void WriteBanner();
  void StartLineEditor();
  // The operator's session: true when it ended in a way that writes the
  // exit lines.
  bool RunSession();
  void WriteExit();

  Options options_;
  Steps steps_;
  // The session is the main dialog; decided once at start-up, read by the
  // signal thread.
  std::atomic<bool> dialogs_{false};
  OperatorShell shell_;
  std::string template_dir_;
  int seed_result_ = 0;
};

// Reads the command line into options (only "--headless" and "--help").
// Returns -1 to go on, else the exit status to end with (usage written to err).
int ParseCommandLine(int argc, char** argv, MainApp::Options& options, std::ostream& err);

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool DisplayNamed();

}  // namespace tavo
