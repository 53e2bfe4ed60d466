// The headless file chooser and text window, and the process-wide choice of
// the tools in use.
#include "platform/file_ui.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/drive.h"

namespace platform {

namespace {

// Without a display there is nobody to choose a file: the choice is cancelled.
class HeadlessFileChooser : public FileChooser {
 public:
  bool Choose(const std::string&, const std::string&, std::string&) override { return false; }
};

// Prints the file on standard output, line ends as text mode reads them.
void PrintFile(const std::string& host_path) {
  TextFile file;
  if (host_path.empty()) {
    std::printf("No file found to show\n");
    std::fflush(stdout);
    return;
  }
  if (!file.Open(host_path)) {
    std::printf("Cannot open <%s>\n", host_path.c_str());
    std::fflush(stdout);
    return;
  }
  char line[1024];
  while (file.ReadLine(line, sizeof line)) std::fputs(line, stdout);
  std::fflush(stdout);
}

// Hands the terminal's foreground to process group pgrp. The station may be
// in the background by now, so SIGTTOU is held off for the call.
void GiveTerminal(pid_t pgrp) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(STDIN_FILENO, pgrp);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Runs the pager on the file in the terminal's foreground, so that the keys
// an operator presses there (Ctrl-C included) go to the pager and not to the
// station. Returns false when no pager could be run.
bool RunPager(const std::string& host_path) {
  const char* setting = std::getenv("PAGER");
  // The pager setting may carry options ("less -R"); the file name goes in
  // as an argument of its own and is never read by the shell.
  std::string command = (setting != nullptr && setting[0] != '\0') ? setting : "less";
  command += " \"$1\"";

  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignore, nullptr);
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig : {SIGTTOU, SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGTSTP}) ::sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", host_path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  GiveTerminal(pid);

  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WUNTRACED);
    if (done < 0 && errno == EINTR) continue;
    if (done == pid && WIFSTOPPED(status)) {
      // Suspended with Ctrl-Z: there is no job control here to resume it
      // later, so it goes on at once.
      GiveTerminal(pid);
      ::kill(-pid, SIGCONT);
      continue;
    }
    break;
  }
  GiveTerminal(::getpgrp());
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// Headless text window: a pager on the terminal, or the text on standard
// output when there is no terminal to page on.
class HeadlessTextViewer : public TextViewer {
 public:
  void Show(const std::string& host_path) override {
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && ::access(host_path.c_str(), R_OK) == 0 &&
        RunPager(host_path))
      return;
    PrintFile(host_path);
  }
};

std::mutex& ToolsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The tools in use; guarded by ToolsMutex().
std::unique_ptr<FileChooser>& Chooser() {
  static std::unique_ptr<FileChooser> chooser = std::make_unique<HeadlessFileChooser>();
  return chooser;
}

std::unique_ptr<TextViewer>& Viewer() {
  static std::unique_ptr<TextViewer> viewer = std::make_unique<HeadlessTextViewer>();
  return viewer;
}

}  // namespace

FileChooser& CurrentFileChooser() {
  std::lock_guard<std::mutex> lock(ToolsMutex());
  return *Chooser();
}

TextViewer& CurrentTextViewer() {
  std::lock_guard<std::mutex> lock(ToolsMutex());
  return *Viewer();
}

void InstallFileChooser(std::unique_ptr<FileChooser> chooser) {
  std::lock_guard<std::mutex> lock(ToolsMutex());
  Chooser() = chooser ? std::move(chooser) : std::make_unique<HeadlessFileChooser>();
}

void InstallTextViewer(std::unique_ptr<TextViewer> viewer) {
  std::lock_guard<std::mutex> lock(ToolsMutex());
  Viewer() = viewer ? std::move(viewer) : std::make_unique<HeadlessTextViewer>();
}

}  // namespace platform
