// The line writers: every message of Tavo goes through these.
//
// A line is a two-character tag and at most 156 characters of text. Each
// line is written to the console in its writer's colour, then handed to the
// log file (WriteLogLine) and to the remote console (SendRemoteConsole).
// Tags: "I$" ShowText, "E$" ShowError, "W$" ShowWarning, "S$" ShowStatus,
// "M$" ShowMsg, "B$" ShowInternal, "-$" the second and later lines of a text
// that holds newlines.
//
// Thread safe: each whole call (colour, all its lines, colour restore) is
// written under one recursive lock, so lines of different threads never mix.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console_sink.h"

// Releases any console, then opens one. 0 on success, 1 when none could be made.
int OpenConsole();
// Releases the console. 0 when released, 1 when there was none.
int CloseConsole();
// Window of the console, 0 when it has none.
platform::WindowHandle FindConsoleWindow();

// Writes text with tag (nullptr = "I$"; only its first two characters count).
// 0 when every console write succeeded, 1 otherwise.
int ShowText(const char* text, const char* tag = nullptr);
int ShowError(const char* text);
int ShowWarning(const char* text);
int ShowStatus(const char* text);
int ShowMsg(const char* text);
int ShowInternal(const char* text);

inline int ShowText(const std::string& text, const char* tag = nullptr) { return ShowText(text.c_str(), tag); }
inline int ShowError(const std::string& text) { return ShowError(text.c_str()); }
inline int ShowWarning(const std::string& text) { return ShowWarning(text.c_str()); }
inline int ShowStatus(const std::string& text) { return ShowStatus(text.c_str()); }
inline int ShowMsg(const std::string& text) { return ShowMsg(text.c_str()); }
inline int ShowInternal(const std::string& text) { return ShowInternal(text.c_str()); }

namespace output {

// Longest line: tag plus 156 characters.
inline constexpr int kLineTextMax = 156;
inline constexpr int kLineMax = 158;

// The colour the console shows a line in, read from its tag: the colour of
// the writer that gives that tag, the normal colour for "I$" and other tags,
// and for a "-$" line the colour of the line it continues (previous). For
// readers of lines that have left the console (log, remote console). Any thread.
platform::Colour TagColour(std::string_view line, platform::Colour previous);

// Makes the console of OpenConsole. The default is platform::OpenSystemConsole.
using ConsoleFactory = std::function<std::unique_ptr<platform::ConsoleSink>()>;
void SetConsoleFactory(ConsoleFactory factory);

// Test fixture: while it lives, every console opened is a view of one
// CaptureSink (opened at once, and again by any later OpenConsole). Restores
// the default factory and closes the console when destroyed.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  platform::CaptureSink& sink() { return *sink_; }
  // The finished lines, tag included, without newline.
  std::vector<std::string> Texts() const { return sink_->Texts(); }
  std::vector<platform::CaptureSink::Line> Lines() const { return sink_->Lines(); }
  void Clear() { sink_->Clear(); }

 private:
  std::shared_ptr<platform::CaptureSink> sink_;
};

}  // namespace output
