// Console sinks: where the line writers put each finished line.
//
// The line writers (output/show.h) build a tagged line and hand it, with its
// colour, to one ConsoleSink. Which sink is used depends on the host:
//   - standard output is a terminal: ANSI colours on that terminal;
//   - a display but no terminal: an xterm window on a pty of ours;
//   - otherwise: plain lines on standard output (services, pipes);
//   - tests: CaptureSink.
// A sink is not thread safe; the line writers call it under their own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Colour {
  Normal,         // light grey: red, green and blue without intensity
  BrightRed,      // errors
  BrightWhite,    // warnings
  BrightMagenta,  // status results
  BrightYellow,   // received run-control messages
  BrightBlue,     // internal errors
};

// Window handle of a console window; 0 means none.
using WindowHandle = std::uint64_t;

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Sets the colour of the following writes. false when the console refused it.
  virtual bool SetColour(Colour colour) = 0;
  // Writes text (a whole line, newline included). false when the write failed.
  virtual bool Write(std::string_view text) = 0;
  // Window of the console, 0 when it has none of its own.
  virtual WindowHandle Window() { return 0; }
  // True once the console is gone for good (the operator closed its
  // window): the writers then open a new one. Consoles that cannot go away
  // answer false.
  virtual bool Lost() { return false; }
  // Current title and setting it; consoles without a title ignore both.
  virtual std::string Title() { return {}; }
  virtual bool SetTitle(std::string_view title) { return false; }
};

// Title of the console window the station opens for itself.
inline constexpr char kConsoleTitle[] = "Tavo Console";

// Picks the console for this process (see above): the terminal (plain lines
// when TERM is "dumb"), else an xterm when DISPLAY is set and xterm comes up,
// else plain standard output. Returns nullptr when there is no standard
// output at all. Main thread; may wait up to kXtermStartMs for an xterm.
std::unique_ptr<ConsoleSink> OpenSystemConsole();

// ANSI escape sequence that selects colour on a terminal.
std::string_view AnsiColour(Colour colour);

// Terminal sink on a file descriptor, with ANSI colours.
std::unique_ptr<ConsoleSink> MakeTerminalSink(int fd);
// Plain sink on a file descriptor: colours are accepted and not shown.
std::unique_ptr<ConsoleSink> MakePlainSink(int fd);
// Longest wait for a starting xterm to report its window.
inline constexpr int kXtermStartMs = 5000;
// The terminal program of the console window.
inline constexpr char kXtermProgram[] = "xterm";
// xterm window on a pty of ours, 81x51 at 350,0 with 500 lines of scroll-back;
// nullptr when xterm could not be started or did not report its window within
// kXtermStartMs (it is then ended). Destroying the sink ends the xterm. A
// write that the window does not take within a second fails instead of
// blocking the writers; after that, writes fail at once until the window
// takes text again. Once the window is closed the sink is Lost() and the
// ended xterm is reaped. program: the terminal program (a stand-in that
// speaks xterm's -S protocol, in tests), found on PATH.
std::unique_ptr<ConsoleSink> MakeXtermSink(std::string_view title,
                                           const std::string& program = kXtermProgram);

// Test sink: remembers every line with the colour its first character was
// written in. Lines are split at newlines; a Write without a newline stays
// pending. Thread safe.
class CaptureSink : public ConsoleSink {
 public:
  struct Line {
    Colour colour;
    std::string text;  // without the newline
  };
  bool SetColour(Colour colour) override;
  bool Write(std::string_view text) override;
  // Copy of the finished lines. Thread safe.
  std::vector<Line> Lines() const;
  std::vector<std::string> Texts() const;
  Colour CurrentColour() const;
  void Clear();
  // Makes the next writes fail (to test the writers' failure results).
  void FailWrites(bool fail);

 private:
  mutable std::mutex mutex_;
  Colour colour_ = Colour::Normal;          // guarded by mutex_
  Colour pending_colour_ = Colour::Normal;  // colour of pending_; guarded by mutex_
  std::string pending_;                     // guarded by mutex_
  std::vector<Line> lines_;         // guarded by mutex_
  bool fail_ = false;               // guarded by mutex_
};

}  // namespace platform
