// The headless operator shell.
#include "Tavo/operator_shell.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <ostream>
#include <strings.h>
#include <thread>

#include "Tavo/line_editor.h"
#include "cmdfile/file_utils.h"

namespace tavo {

namespace {

// The rule of every command: words beyond what it takes are refused, never
// passed over ("exit now" leaves no more than "vme read now" reads).
bool RefuseExtraWords(const std::vector<std::string>& args, std::size_t words, std::ostream& out) {
  if (args.size() <= words) return false;
  out << args[0] << ": <" << args[words] << "> is not expected; usage: " << args[0] << '\n';
  return true;
}

}  // namespace

OperatorShell::OperatorShell() : input_(std::make_shared<Input>()) {
  Add("help", "help                 the commands of the station",
      [this](const std::vector<std::string>& args, std::ostream& out) {
        if (RefuseExtraWords(args, 1, out)) return 1;
        for (const Command& command : commands_) out << command.usage << '\n';
        out.flush();
        return 0;
      });
  Add("exit", "exit                 leave the station, as the Exit button does",
      [this](const std::vector<std::string>& args, std::ostream& out) {
        if (RefuseExtraWords(args, 1, out)) return 1;
        exit_requested_ = true;
        return 0;
      });
  Add("notes", "notes                the release notes, as the Release Notes button",
      [this](const std::vector<std::string>& args, std::ostream& out) {
        if (RefuseExtraWords(args, 1, out)) return 1;
        out.flush();
        return ShowNotes();
      });
}

OperatorShell::~OperatorShell() = default;

// The pager has the terminal: console lines that arrive meanwhile wait and
// are written when it ends (the log has them at once, as always).
int OperatorShell::ShowNotes() {
  if (editor_) editor_->Hold(true);
  const int result = OpenInNotepad("000_Tavo_Release_Notes.Txt", "%DOC%");
  if (editor_) editor_->Hold(false);
  return result;
}

void OperatorShell::SetLineEditor(std::shared_ptr<LineEditor> editor) { editor_ = std::move(editor); }

void OperatorShell::Add(const std::string& word, const std::string& usage, Handler handler) {
  for (Command& command : commands_) {
    if (::strcasecmp(command.word.c_str(), word.c_str()) == 0) {
      command = Command{word, usage, std::move(handler)};
      return;
    }
  }
  commands_.push_back(Command{word, usage, std::move(handler)});
}

int OperatorShell::RunLine(const std::string& line, std::ostream& out) {
  std::vector<std::string> args = Split(line);
  if (args.empty()) return 0;
  for (const Command& command : commands_) {
    if (::strcasecmp(command.word.c_str(), args[0].c_str()) == 0) {
      int result = command.handler(args, out);
      out.flush();
      return result;
    }
  }
  out << "Unknown command <" << args[0] << ">: \"help\" lists the commands" << std::endl;
  return 1;
}

void OperatorShell::Run(std::istream& in, std::ostream& out, bool prompt) {
  std::shared_ptr<Input> input = input_;
  std::shared_ptr<LineEditor> editor = editor_;
  // The editor draws its own prompt.
  if (editor) prompt = false;
  {
    std::lock_guard<std::mutex> lock(input->mutex);
    input->want_line = input->has_line = input->end = input->quit = false;
  }
  // Reads one line each time Run asks for one. The thread holds the shared
  // state, so it may outlive Run while it waits in a read of the terminal.
  std::thread reader([input, editor, &in] {
    std::unique_lock<std::mutex> lock(input->mutex);
    for (;;) {
      input->changed.wait(lock, [&] { return input->want_line || input->quit; });
      if (input->quit) return;
      input->want_line = false;
      input->reading = true;
      lock.unlock();
      std::string line;
      bool got = editor ? editor->ReadLine(line) : static_cast<bool>(std::getline(in, line));
      lock.lock();
      input->reading = false;
      if (!got) {
        input->end = true;
        input->changed.notify_all();
        return;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      input->line = std::move(line);
      input->has_line = true;
      input->changed.notify_all();
    }
  });

  bool told_end = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(input->mutex);
    if (input->stop) break;
    if (!input->has_line && !input->end) {
      if (prompt) out << "tavo> " << std::flush;
      input->want_line = true;
      input->changed.notify_all();
    }
    input->changed.wait(lock, [&] { return input->stop || input->has_line || input->end; });
    if (input->stop) break;
    if (input->has_line) {
      std::string line = std::move(input->line);
      input->has_line = false;
      lock.unlock();
      RunLine(line, out);
      if (exit_requested_) break;
      continue;
    }
    // End of input: the station runs on until exit, SIGINT or SIGTERM.
    if ((prompt || editor) && !told_end) {
      out << "\nEnd of input: the station keeps running until SIGINT or SIGTERM" << std::endl;
      told_end = true;
    }
    input->changed.wait(lock, [&] { return input->stop; });
    break;
  }

  // The editor's read ends when interrupted, and gives the terminal back
  // its own mode: the station must not leave it in the editor's.
  if (editor) editor->Interrupt();
  bool busy = false;
  {
    std::unique_lock<std::mutex> lock(input->mutex);
    input->quit = true;
    input->changed.notify_all();
    if (editor) input->changed.wait_for(lock, std::chrono::seconds(2), [&] { return !input->reading; });
    busy = input->reading;
  }
  // A reader blocked in a read of the terminal cannot be woken; it ends with
  // the process and touches nothing but the shared state.
  if (busy) reader.detach();
  else reader.join();
}

void OperatorShell::RequestStop() {
  std::lock_guard<std::mutex> lock(input_->mutex);
  input_->stop = true;
  input_->changed.notify_all();
}

bool OperatorShell::stop_requested() const {
  std::lock_guard<std::mutex> lock(input_->mutex);
  return input_->stop;
}

std::vector<std::string> OperatorShell::Split(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"') quoted = false;
      else word += c;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '"') {
      quoted = true;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace tavo
