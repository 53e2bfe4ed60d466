#include "output/show.h"

#include <cstring>
#include <string>

#include "output/log_file.h"
#include "output/output_lock.h"
#include "output/remote_console.h"

namespace output::detail {
// Never destroyed: library threads may still write lines while the process
// exits.
std::recursive_mutex& OutputMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}
}  // namespace output::detail

namespace {

using output::detail::OutputMutex;
using platform::Colour;

struct ConsoleState {
  std::unique_ptr<platform::ConsoleSink> sink;  // null while no console is open
  platform::WindowHandle window = 0;            // 0 until found
  output::ConsoleFactory factory;               // null: the system console
  Colour colour = Colour::Normal;               // asked for by the writer running
};

// guarded by OutputMutex()
ConsoleState& Console() {
  static auto* state = new ConsoleState;  // never destroyed, as OutputMutex
  return *state;
}

int ShowColoured(Colour colour, const char* text, const char* tag) {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  int result = 0;
  ConsoleState& console = Console();
  // A console whose window was closed is released: setting the colour then
  // fails and ShowText opens a new one.
  if (console.sink && console.sink->Lost()) CloseConsole();
  console.colour = colour;
  if (!console.sink || !console.sink->SetColour(colour)) result = 1;
  if (ShowText(text, tag) != 0) result = 1;
  console.colour = Colour::Normal;
  if (!console.sink || !console.sink->SetColour(Colour::Normal)) result = 1;
  return result;
}

}  // namespace

int OpenConsole() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  CloseConsole();
  ConsoleState& console = Console();
  console.sink = console.factory ? console.factory() : platform::OpenSystemConsole();
  if (!console.sink) return 1;
  console.window = FindConsoleWindow();
  return 0;
}

int CloseConsole() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  ConsoleState& console = Console();
  const bool had_console = console.sink != nullptr;
  console.sink.reset();
  console.window = 0;
  return had_console ? 0 : 1;
}

platform::WindowHandle FindConsoleWindow() {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  ConsoleState& console = Console();
  return console.sink ? console.sink->Window() : 0;
}

int ShowText(const char* text, const char* tag) {
  std::lock_guard<std::recursive_mutex> lock(OutputMutex());
  ConsoleState& console = Console();
  // The operator may have closed the console's window: the line goes to a
  // new one.
  if (console.sink && console.sink->Lost()) CloseConsole();
  if (!console.sink) OpenConsole();

  // The line: the tag (its first two characters) and at most 156 characters
  // of the text.
  const char* t = tag != nullptr ? tag : "I$";
  const std::string tag_part(t, strnlen(t, 2));
  const std::string body = text != nullptr ? std::string(text, strnlen(text, output::kLineTextMax)) : "";
  std::string line = tag_part + body;

  int result = 0;
  // A text with newlines: everything before the last newline is written
  // first (recursively, so earlier newlines split the same way), then what
  // follows it as a continuation line.
  const std::size_t newline = body.rfind('\n');
  if (newline != std::string::npos) {
    if (ShowText(body.substr(0, newline).c_str(), tag) != 0) result = 1;
    line = "-$" + body.substr(newline + 1);
  }

  // The log first: a line that is on the console is in the log file too,
  // however the process ends right after. A flood notice the log writes
  // meanwhile is a coloured line of its own, so this line's colour is set
  // again after it.
  const Colour colour = console.colour;
  WriteLogLine(line.c_str());
  if (console.colour != colour) {
    console.colour = colour;
    if (console.sink) console.sink->SetColour(colour);
  }
  if (!console.sink || !console.sink->Write(line + "\n")) result = 1;
  SendRemoteConsole(line.c_str());
  return result;
}

namespace {
// The colour of each coloured writer's tag; TagColour reads lines back with it.
struct TagColourEntry {
  const char* tag;
  Colour colour;
};
constexpr TagColourEntry kTagColours[] = {
    {"E$", Colour::BrightRed},  {"W$", Colour::BrightWhite}, {"S$", Colour::BrightMagenta},
    {"M$", Colour::BrightYellow}, {"B$", Colour::BrightBlue},
};
}  // namespace

int ShowError(const char* text) { return ShowColoured(Colour::BrightRed, text, "E$"); }
int ShowWarning(const char* text) { return ShowColoured(Colour::BrightWhite, text, "W$"); }
int ShowStatus(const char* text) { return ShowColoured(Colour::BrightMagenta, text, "S$"); }
int ShowMsg(const char* text) { return ShowColoured(Colour::BrightYellow, text, "M$"); }
int ShowInternal(const char* text) { return ShowColoured(Colour::BrightBlue, text, "B$"); }

namespace output {

platform::Colour TagColour(std::string_view line, platform::Colour previous) {
  const std::string_view tag = line.substr(0, 2);
  if (tag == "-$") return previous;
  for (const TagColourEntry& entry : kTagColours) {
    if (tag == entry.tag) return entry.colour;
  }
  return Colour::Normal;
}

void SetConsoleFactory(ConsoleFactory factory) {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  Console().factory = std::move(factory);
}

namespace {
// Every console opened under a ScopedCapture writes into the one capture.
class CaptureView : public platform::ConsoleSink {
 public:
  explicit CaptureView(std::shared_ptr<platform::CaptureSink> capture) : capture_(std::move(capture)) {}
  bool SetColour(platform::Colour colour) override { return capture_->SetColour(colour); }
  bool Write(std::string_view text) override { return capture_->Write(text); }

 private:
  std::shared_ptr<platform::CaptureSink> capture_;
};
}  // namespace

ScopedCapture::ScopedCapture() : sink_(std::make_shared<platform::CaptureSink>()) {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  auto capture = sink_;
  SetConsoleFactory([capture]() -> std::unique_ptr<platform::ConsoleSink> {
    return std::make_unique<CaptureView>(capture);
  });
  OpenConsole();
}

ScopedCapture::~ScopedCapture() {
  std::lock_guard<std::recursive_mutex> lock(detail::OutputMutex());
  CloseConsole();
  SetConsoleFactory(nullptr);
}

}  // namespace output
