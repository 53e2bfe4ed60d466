// The headless operator shell: one command a line from standard input.
//
// Each command acts as the matching button of the dialogs would. Modules add
// their commands with Add (the "vme" and "self" families, "resynch"); the
// shell itself knows "help", "exit" and "notes". Runs on the main thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tavo {

class OperatorShell {
 public:
  // Handler of one command word. args[0] is the command word itself.
  // Answers go to out as plain lines. Returns 0 on success, 1 on failure.
  using Handler = std::function<int(const std::vector<std::string>& args, std::ostream& out)>;

  OperatorShell();

  // Adds a command; usage is the line "help" shows for it.
  void Add(const std::string& word, const std::string& usage, Handler handler);

  // Runs one line. Returns 0, or 1 when the command failed or is unknown.
  // Sets exit_requested() for "exit".
  int RunLine(const std::string& line, std::ostream& out);

  // Reads lines from in until "exit" or a stop request (SIGINT, SIGTERM).
  // At the end of in it keeps waiting for a stop request, as the station
  // keeps running. prompt: write "tavo> " before each line.
  void Run(std::istream& in, std::ostream& out, bool prompt);

  bool exit_requested() const { return exit_requested_; }

  // Splits a line into words: blanks separate, double quotes group.
  static std::vector<std::string> Split(const std::string& line);

 private:
  struct Command {
    std::string word;
    std::string usage;
    Handler handler;
  };
  std::vector<Command> commands_;
  bool exit_requested_ = false;
};

}  // namespace tavo
