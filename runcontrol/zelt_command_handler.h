// ZeltCommandHandler: turns one run-control command text into an answer.
//
// Combines the command record, the parser with its keyword table, the
// executor and the trigger-manager operations. One handler serves the whole
// process; it is not thread safe and must be entered by one thread at a time
// (the ZELT server's processor thread).
#pragma once

#include "runcontrol/trgmgr.h"
#include "runcontrol/zelt_command.h"
#include "runcontrol/zelt_executor.h"
#include "runcontrol/zelt_parser.h"

class ZeltCommandHandler : public ZeltCommand,
                           public ZeltParser,
                           public ZeltExecutor,
                           public TrgMgrDoneReport {
 public:
  // Handles the command text that follows the command id (null reads as
  // empty): 0 when it was accepted and executed ("Ok"), 1 otherwise ("Bad").
  // reply must hold capacity + 1 characters; it is emptied first and always
  // left terminated, with at most capacity characters. The tokens and actions
  // stay readable until the next call.
  int Handle(const char* text, char* reply, int capacity);
};
