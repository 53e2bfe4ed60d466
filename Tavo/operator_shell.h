// The headless operator shell: one command a line from standard input.
//
// Each command acts as the matching button of the dialogs would. Modules add
// their commands with Add (the "vme" and "self" families, "resynch"); the
// shell itself knows "help", "exit" and "notes". Runs on the main thread;
// only RequestStop may be called from other threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavo {

class LineEditor;

class OperatorShell {
 public:
  // Handler of one command word. args[0] is the command word itself.
  // Answers go to out as plain lines. Returns 0 on success, 1 on failure.
  using Handler = std::function<int(const std::vector<std::string>& args, std::ostream& out)>;

  OperatorShell();
  ~OperatorShell();
  OperatorShell(const OperatorShell&) = delete;
  OperatorShell& operator=(const OperatorShell&) = delete;

  // Adds a command (a word already known is replaced); usage is the line
  // "help" shows for it. Main thread, before Run.
  void Add(const std::string& word, const std::string& usage, Handler handler);

  // Runs one line; the command word matches in any letter case. Returns 0,
  // or 1 when the command failed or is unknown. Sets exit_requested() for "exit".
  int RunLine(const std::string& line, std::ostream& out);

  // Reads lines from in and runs them until "exit" or a stop request. At the
  // end of in it keeps waiting for a stop request, as the station keeps
  // running. prompt: write "tavo> " before each line. A line is read only
  // when the one before has been run, so a command may hand the terminal to
  // a program of its own (the pager). Returns at once when a stop was
  // requested before.
  void Run(std::istream& in, std::ostream& out, bool prompt);

  // Lines come from editor instead of Run's stream (the operator's terminal:
  // editing, history, its own prompt), and "notes" holds the editor's
  // console text while the pager runs. Main thread, before Run.
  void SetLineEditor(std::shared_ptr<LineEditor> editor);

  // Ends Run as soon as the command being run (if any) is done. Thread safe.
  void RequestStop();
  bool stop_requested() const;

  bool exit_requested() const { return exit_requested_; }

  // Splits a line into words: blanks, tabs and line ends separate, double
  // quotes group (and are removed).
  static std::vector<std::string> Split(const std::string& line);

 private:
  struct Command {
    std::string word;
    std::string usage;
    Handler handler;
  };
  // What Run, its line reader and RequestStop share. Kept alive by the
  // reader too, which may still be blocked in a read when Run returns.
  struct Input {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;        // guarded by mutex
    bool want_line = false;   // guarded by mutex
    bool reading = false;     // guarded by mutex
    bool has_line = false;    // guarded by mutex
    bool end = false;         // guarded by mutex
    bool quit = false;        // guarded by mutex
    std::string line;         // guarded by mutex
  };

  // "notes": the release notes in the pager.
  int ShowNotes();

  std::vector<Command> commands_;
  bool exit_requested_ = false;
  std::shared_ptr<LineEditor> editor_;
  std::shared_ptr<Input> input_;
};

}  // namespace tavo
