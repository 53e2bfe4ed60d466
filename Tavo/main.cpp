// tavo: the L2 operator station and run-control relay.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <iostream>
#include <string>
#include <unistd.h>

#include "Tavo/main_app.h"
#include "Tavo/settings.h"
#include "Tavo/station.h"

namespace {
// A standard descriptor the station was started without is opened on
// /dev/null before anything else is opened: otherwise the next file opened
// (the log) would get its number, and console lines written to standard
// output would land in it.
void OpenMissingStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd < 0 || null_fd == fd) continue;
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
}
}  // namespace

int main(int argc, char** argv) {
  OpenMissingStandardDescriptors();
  // A peer can make the station handle bodies and texts of megabytes. Left to
  // itself the C library raises its mapping threshold after each large free
  // and then keeps such memory on its heap for good; a fixed threshold gives
  // every large block back to the system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
