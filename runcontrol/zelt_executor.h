// ZeltExecutor: runs the actions of a parsed run-control command against the
// trigger-manager operations. Holds no data.
#pragma once

class TrgMgrOperations;
class ZeltCommand;

class ZeltExecutor {
 public:
  // Runs every action of command, first to last. 0 for a command without
  // actions or a script command; 1 when any action failed (an action without
  // an operation writes the not-implemented message and makes it the reply);
  // otherwise the result of the last action. Same thread rules as command.
  int Execute(ZeltCommand& command, TrgMgrOperations& operations);
};
