// The operator's terminal: libedit with a key reader of our own, so console
// text can be written while the editor waits for a key.
#include "Tavo/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cwchar>

namespace tavo {

namespace {

// Clears the row the cursor is on and goes to its start: the prompt and the
// typed line are drawn again below the console text.
constexpr char kClearRow[] = "\r\033[K";

}  // namespace

LineEditor::LineEditor(int in_fd, int out_fd, std::string history_file, std::string prompt)
    : in_fd_(in_fd), out_fd_(out_fd), history_file_(std::move(history_file)), prompt_(std::move(prompt)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // libedit writes through these streams; reading is ours (GetChar).
  in_ = ::fdopen(::dup(in_fd_), "r");
  out_ = ::fdopen(::dup(out_fd_), "w");
  if (in_ == nullptr || out_ == nullptr) return;
  editor_ = ::el_init_fd("tavo", in_, out_, out_, in_fd_, out_fd_, out_fd_);
  if (editor_ == nullptr) return;
  history_ = ::history_init();
  HistEvent event;
  ::history(history_, &event, H_SETSIZE, kShellHistorySize);
  ::history(history_, &event, H_SETUNIQUE, 1);
  ::history(history_, &event, H_LOAD, history_file_.c_str());  // none yet: an empty history
  ::el_set(editor_, EL_CLIENTDATA, this);
  ::el_set(editor_, EL_EDITOR, "emacs");
  ::el_set(editor_, EL_PROMPT, &LineEditor::Prompt);
  ::el_set(editor_, EL_HIST, ::history, history_);
  ::el_set(editor_, EL_GETCFN, &LineEditor::GetChar);
  // The operator's own ~/.editrc, as every libedit program reads it.
  ::el_source(editor_, nullptr);
}

LineEditor::~LineEditor() {
  if (editor_ != nullptr) ::el_end(editor_);
  if (history_ != nullptr) ::history_end(history_);
  if (in_ != nullptr) std::fclose(in_);
  if (out_ != nullptr) std::fclose(out_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool LineEditor::ReadLine(std::string& line) {
  std::lock_guard<std::mutex> lock(terminal_);
  if (editor_ == nullptr || interrupted_) return false;
  int count = 0;
  const char* text = ::el_gets(editor_, &count);
  if (text == nullptr || count <= 0 || interrupted_) {
    // Whatever was typed stays on its row; the next output starts below it.
    WriteAll("\n");
    return false;
  }
  line.assign(text, static_cast<std::size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.find_first_not_of(" \t") != std::string::npos) {
    HistEvent event;
    ::history(history_, &event, H_ENTER, line.c_str());
    // Saved at once: the station ends without tearing anything down.
    ::history(history_, &event, H_SAVE, history_file_.c_str());
  }
  return true;
}

void LineEditor::Interrupt() {
  std::lock_guard<std::mutex> lock(terminal_);
  interrupted_ = true;
  Wake();
}

void LineEditor::WriteConsole(std::string_view text) {
  std::lock_guard<std::mutex> lock(terminal_);
  if (held_) {
    kept_.append(text);
    return;
  }
  if (waiting_) {
    WriteAll(kClearRow);
    redraw_ = true;
    Wake();
  }
  WriteAll(text);
}

void LineEditor::Hold(bool hold) {
  std::lock_guard<std::mutex> lock(terminal_);
  held_ = hold;
  if (hold || kept_.empty()) return;
  if (waiting_) {
    WriteAll(kClearRow);
    redraw_ = true;
    Wake();
  }
  WriteAll(kept_);
  kept_.clear();
}

int LineEditor::GetChar(editline* editor, wchar_t* c) {
  void* self = nullptr;
  ::el_get(editor, EL_CLIENTDATA, &self);
  return static_cast<LineEditor*>(self)->NextChar(c);
}

char* LineEditor::Prompt(editline* editor) {
  void* self = nullptr;
  ::el_get(editor, EL_CLIENTDATA, &self);
  return const_cast<char*>(static_cast<LineEditor*>(self)->prompt_.c_str());
}

// Called by el_gets with terminal_ held: lets go of it only while waiting
// for a key, and draws the line again when console text came meanwhile.
// 1 with a character, 0 at the end of input (or an interrupt), -1 on error.
int LineEditor::NextChar(wchar_t* c) {
  for (;;) {
    if (interrupted_) return 0;
    if (redraw_) {
      redraw_ = false;
      ::el_set(editor_, EL_REFRESH);
    }
    waiting_ = true;
    terminal_.unlock();
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    unsigned char byte = 0;
    ssize_t got = -1;
    int error = 0;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      got = ::read(in_fd_, &byte, 1);
      error = errno;
    }
    terminal_.lock();
    waiting_ = false;
    if (ready < 0 && errno != EINTR) return -1;
    if ((fds[1].revents & POLLIN) != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (got == 0) return 0;
    if (got < 0) {
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && error != EINTR &&
          error != EAGAIN)
        return -1;
      continue;
    }
    const char in = static_cast<char>(byte);
    const std::size_t used = std::mbrtowc(c, &in, 1, &decode_);
    if (used == static_cast<std::size_t>(-2)) continue;  // more bytes of the character to come
    if (used == static_cast<std::size_t>(-1)) {
      decode_ = std::mbstate_t{};
      *c = static_cast<wchar_t>(byte);  // not in the locale's encoding: the byte itself
    }
    return 1;
  }
}

void LineEditor::WriteAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(out_fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LineEditor::Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

bool EditorConsoleSink::SetColour(platform::Colour colour) {
  colour_ = colour;
  return true;
}

// Each piece carries its colour and ends in the normal one, so the prompt
// drawn again below it is never coloured.
bool EditorConsoleSink::Write(std::string_view text) {
  if (colour_ == platform::Colour::Normal) {
    editor_->WriteConsole(text);
    return true;
  }
  std::string coloured(platform::AnsiColour(colour_));
  std::string_view body = text;
  const bool newline = !body.empty() && body.back() == '\n';
  if (newline) body.remove_suffix(1);
  coloured.append(body);
  coloured.append(platform::AnsiColour(platform::Colour::Normal));
  if (newline) coloured += '\n';
  editor_->WriteConsole(coloured);
  return true;
}

}  // namespace tavo
