/*
 * Carries out the shell's "self" commands. The verb is lowered to small letters, and extra words
 * are refused for the verbs that take a fixed count. The values are then set on SelfMessages and
 * the matching action is run. The answer box or status box text is printed as one line.
 */
#include "runcontrol/self_shell.h"

#include <strings.h>

#include <cctype>
#include <ostream>

#include "runcontrol/self_messages.h"

namespace {
constexpr char kUsage[] = "usage: self send TEXT | self check | self exec FILE | self progress on|off";

// Joins words[from..] with single spaces; for example, {"self","send","a","b"} from 2 gives "a b".
// If from is at or past the end, the result is empty.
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
  // Verbs and switches match in any letter case; texts and file names keep theirs.
  std::string verb = args.size() > 1 ? args[1] : "";
  for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Words beyond what a verb takes are refused, never passed over.
  const std::size_t takes = verb == "check" ? 2 : verb == "progress" ? 3 : 0;
  if (takes != 0 && args.size() > takes) {
    out << "self: <" << args[takes] << "> is not expected after \"self " << verb << "\"; "
        << kUsage << '\n';
    return 1;
  }
  if (verb == "send") {
    // A bare "self send" sends an empty message.
    values.message_text = Join(args, 2);
    const int result = messages.Send();
    out << values.answer_text << '\n';
    return result;
  }
  if (verb == "check" && args.size() == 2) {
    // CheckReply's result is not used; a missing reply still returns 0 and prints "No Reply
    // Found".
    messages.CheckReply();
    out << values.answer_text << '\n';
    return 0;
  }
  if (verb == "exec" && args.size() >= 3) {
    // A file name split on spaces is rejoined with single spaces.
    values.command_file = Join(args, 2);
    const int result = messages.Execute();
    out << values.status_text << '\n';
    return result;
  }
  if (verb == "progress" && args.size() == 3) {
    // Only on or off, in any case, is accepted; any other word falls through to the usage line.
    const bool on = ::strcasecmp(args[2].c_str(), "on") == 0;
    if (on || ::strcasecmp(args[2].c_str(), "off") == 0) {
      values.show_progress = on ? 1 : 0;
      out << "show progress " << (on ? "on" : "off") << '\n';
      return 0;
    }
  }
  // Reached for an unknown or missing verb, and for exec or progress with too few words.
  out << kUsage << '\n';
  return 1;
}
