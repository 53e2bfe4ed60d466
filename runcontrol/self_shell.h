// The "self" commands of the headless operator shell: what the buttons of
// the self-message dialog do, on the station's self-message object. Main
// thread.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class SelfMessages;

// args[0] is "self". "self send TEXT...", "self check", "self exec FILE",
// "self progress on|off". Answers are plain lines on out (the answer box or
// the status box after the action). 0 on success, 1 on a usage error or a
// failed action.
int SelfShellCommand(SelfMessages& messages, const std::vector<std::string>& args, std::ostream& out);
