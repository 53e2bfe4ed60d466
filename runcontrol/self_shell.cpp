#include "runcontrol/self_shell.h"

#include <ostream>

#include "runcontrol/self_messages.h"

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

int SelfShellCommand(SelfMessages& messages, const std::vector<std::string>& args, std::ostream& out) {
  SelfMessageValues& values = messages.values();
  const std::string verb = args.size() > 1 ? args[1] : "";
  if (verb == "send") {
    values.message_text = Join(args, 2);
    const int result = messages.Send();
    out << values.answer_text << '\n';
    return result;
  }
  if (verb == "check" && args.size() == 2) {
    messages.CheckReply();
    out << values.answer_text << '\n';
    return 0;
  }
  if (verb == "exec" && args.size() >= 3) {
    values.command_file = Join(args, 2);
    const int result = messages.Execute();
    out << values.status_text << '\n';
    return result;
  }
  if (verb == "progress" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    values.show_progress = args[2] == "on" ? 1 : 0;
    out << "show progress " << args[2] << '\n';
    return 0;
  }
  out << kUsage << '\n';
  return 1;
}
