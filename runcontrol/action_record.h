// ActionRecord: one action of a parsed run-control command, kept in the
// action list of the ZeltCommand until the next command is loaded.
#pragma once

struct ActionRecord {
  int keyword_id = 0;  // keyword id of the command that made the action
};
