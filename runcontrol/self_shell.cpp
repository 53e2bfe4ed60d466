#include "runcontrol/self_shell.h"

#include <ostream>

#include "runcontrol/self_message_dialog.h"

namespace {
constexpr char kUsage[] = "usage: self send TEXT | self check | self exec FILE | self progress on|off";

std::string Join(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}
}  // namespace

int SelfShellCommand(const std::vector<std::string>& args, std::ostream& out) {
  SelfMessageDialog& dialog = TheSelfMessageDialog();
  const std::string verb = args.size() > 1 ? args[1] : "";
  if (verb == "send") {
    dialog.message_text = Join(args, 2);
    dialog.Send();
    out << dialog.answer_text << '\n';
    return dialog.answer_text == "_Error Sending Message" ? 1 : 0;
  }
  if (verb == "check" && args.size() == 2) {
    dialog.CheckReply();
    out << dialog.answer_text << '\n';
    return 0;
  }
  if (verb == "exec" && args.size() >= 3) {
    dialog.command_file = Join(args, 2);
    const int result = dialog.Execute();
    out << dialog.status_text << '\n';
    return result;
  }
  if (verb == "progress" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    dialog.show_progress = args[2] == "on" ? 1 : 0;
    out << "show progress " << args[2] << '\n';
    return 0;
  }
  out << kUsage << '\n';
  return 1;
}
