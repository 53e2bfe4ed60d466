// tavo: the L2 operator station and run-control relay.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "Tavo/main_app.h"
#include "Tavo/settings.h"
#include "Tavo/station.h"

int main(int argc, char** argv) {
  tavo::MainApp::Options options;
  options.headless = false;
  int status = tavo::ParseCommandLine(argc, argv, options, std::cerr);
  if (status >= 0) return status;
  // Without a display there are no dialogs. With one, the session is the
  // main dialog when a step runs it, else the operator shell as well.
  if (!tavo::DisplayNamed()) options.headless = true;
  options.handle_signals = true;
  options.prompt = ::isatty(STDIN_FILENO) != 0;
  options.line_editing = options.prompt && ::isatty(STDOUT_FILENO) != 0;

  tavo::StationSettings settings;
  std::string error;
  if (tavo::ReadStationSettings(settings, error) != 0) {
    std::cerr << "tavo: " << error << '\n';
    return 2;
  }
  // Lives until the process ends: its parts are used by the servers' threads.
  static tavo::Station station(settings);
  tavo::MainApp app(options, station.Steps(!options.headless, argc, argv));
  status = app.InitInstance();
  // The process ends at once, as the framework ends it: the servers' threads
  // are not stopped, the console is not released. Only the output streams
  // are flushed: standard input may be locked by the shell's reader, blocked
  // in a read that will never return.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
