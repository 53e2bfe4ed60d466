// The operator's terminal for the headless shell: line editing and a history
// kept across runs (libedit), and console lines that arrive while the
// operator types written above the prompt, the typed line drawn again below.
//
// Only for a shell whose input and output are a terminal; with pipes the
// shell reads plain lines and none of this is active.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/console_sink.h"

struct editline;
struct history;

namespace tavo {

// History file of the shell, below the drive root.
inline constexpr char kShellHistoryFile[] = "/Orvex/Q7_LOG/.tavo_history";
// Commands the history keeps.
inline constexpr int kShellHistorySize = 1000;

class LineEditor {
 public:
  // Edits on the terminal in_fd/out_fd; history_file is read now and written
  // after each line. ok() is false when the editor could not be set up.
  LineEditor(int in_fd, int out_fd, std::string history_file, std::string prompt);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  bool ok() const { return editor_ != nullptr; }

  // Reads one line, prompt first. false at the end of input (Ctrl-D on an
  // empty line) and once Interrupt was called. One thread at a time.
  bool ReadLine(std::string& line);

  // Ends a ReadLine in progress, and every later one, as the end of input;
  // the terminal is back in its own mode when ReadLine returns. Any thread.
  void Interrupt();

  // Writes console text (whole lines) to the terminal: above the prompt and
  // the typed line while a line is being read, which are then drawn again.
  // While held, the text is kept and written at release. Any thread.
  void WriteConsole(std::string_view text);
  void Hold(bool hold);

 private:
  static int GetChar(editline* editor, wchar_t* c);
  static char* Prompt(editline* editor);
  int NextChar(wchar_t* c);
  void WriteAll(std::string_view text);
  void Wake();

  const int in_fd_;
  const int out_fd_;
  const std::string history_file_;
  const std::string prompt_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  editline* editor_ = nullptr;
  history* history_ = nullptr;
  int wake_[2] = {-1, -1};  // a byte on it: look at the flags again
  std::mbstate_t decode_{};

  // The terminal: held by the reading thread except while it waits for a
  // key, so console text never cuts into what the editor writes.
  std::mutex terminal_;
  bool waiting_ = false;      // guarded by terminal_: prompt shown, waiting for a key
  bool redraw_ = false;       // guarded by terminal_
  bool interrupted_ = false;  // guarded by terminal_
  bool held_ = false;         // guarded by terminal_
  std::string kept_;          // guarded by terminal_: console text while held
};

// The console on the operator's terminal while the line editor runs: each
// line in its colour, through LineEditor::WriteConsole.
class EditorConsoleSink : public platform::ConsoleSink {
 public:
  explicit EditorConsoleSink(std::shared_ptr<LineEditor> editor) : editor_(std::move(editor)) {}
  bool SetColour(platform::Colour colour) override;
  bool Write(std::string_view text) override;

 private:
  std::shared_ptr<LineEditor> editor_;
  platform::Colour colour_ = platform::Colour::Normal;
};

}  // namespace tavo
