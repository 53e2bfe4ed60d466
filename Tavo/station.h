// The station's own parts in the start-up sequence of MainApp: the crates,
// the two servers, the shell commands and the dialogs, each given what the
// settings say (ports, the level-1 computer's address).
//
// One Station exists for the run; it owns the self-message object, which
// the dialog and the shell share, and the control of its command-file runs
// (stopped by the exit, followed on the terminal). Main thread only, except
// the steps the signal thread calls.
#pragma once

#include "Tavo/main_app.h"
#include "Tavo/settings.h"
#include "cmdfile/file_run.h"
#include "Tavo/station_status.h"
#include "runcontrol/self_messages.h"

namespace tavo {

class Station {
 public:
  explicit Station(const StationSettings& settings);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Every step of the station. gui: make the dialogs available when a
  // display allows (false: headless only). argc and argv must outlive the run.
  MainApp::Steps Steps(bool gui, int& argc, char** argv);

  // The commands of the station's parts for the operator shell: vme, self, log, resynch.
  void AddCommands(OperatorShell& shell);

  const StationSettings& settings() const { return settings_; }
  SelfMessages& self_messages() { return self_messages_; }
  FileRunControl& run_control() { return run_control_; }

 private:
  const StationSettings settings_;
  // Every command file of the station runs under it; made before the tools
  // that use it.
  FileRunControl run_control_;
  SelfMessages self_messages_;
  HostLookup level1_lookup_;  // for the status of the shell and the dialog
};

}  // namespace tavo
