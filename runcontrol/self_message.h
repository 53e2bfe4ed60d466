// Self messages: run-control commands the station sends to itself, through
// its own TEQ client to its own ZELT server, to exercise the command path.
//
// A self message is the command text behind an origin prefix, which the
// server takes as the command id: "[FromDialog] " for the dialog,
// "[FromMsgFile] " for self-message command files. Everything here runs on
// the main thread; the answers arrive on the client's receiver thread and
// are polled.
#pragma once

#include <string>

struct CmdFile;
class SelfMessages;

namespace self_message {
inline constexpr char kDialogPrefix[] = "[FromDialog] ";
inline constexpr char kFilePrefix[] = "[FromMsgFile] ";
inline constexpr int kDialogPolls = 50;  // x 100 ms: about 5 s per dialog message
inline constexpr int kFilePolls = 20;    // x 100 ms: about 2 s per file message
inline constexpr int kPollMs = 100;
}  // namespace self_message

// Runs one self-message command file, its messages sent by messages (which
// shows each one and its answer when its show progress value is on). count
// receives the number of messages sent. 0 when the whole file was read, 1
// when reading stopped on an error. Main thread; blocks until done.
int RunSelfMessageFile(const std::string& file_name, int& count, SelfMessages& messages);

// Reader handler of "Zelt_Jorn_Msg:" and "Send_Msg_To_Self:": sends the
// target text behind "[FromMsgFile] ". user is the int count, caller the
// SelfMessages. 0 when sent, 1 when sending failed.
int SendSelfMessage(CmdFile& reader, void* user, void* caller);

// text without prefix when it starts with it, else text as it is.
std::string StripPrefix(const std::string& text, const char* prefix);
