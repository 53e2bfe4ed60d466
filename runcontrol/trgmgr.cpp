/*
 * Each trigger-manager level reuses the one below it. The status report shows one status line and
 * appends the same text to the reply. The done report runs the status report first, then adds
 * <Done>.
 */
#include "runcontrol/trgmgr.h"

#include "output/show.h"
#include "runcontrol/zelt_command.h"
#include "runcontrol/zelt_language.h"

int TrgMgrOperations::TrgMgrIgnoreBrisk(ZeltCommand* command) { return 0; }

int TrgMgrOperations::TrgMgrIncludeBrisk(ZeltCommand* command) { return 0; }

namespace {

// With a null command only the console line is written.
int ReportStatus(ZeltCommand* command, const char* text) {
  ShowStatus(text);
  if (command != nullptr) command->AppendReply(text);
  return 0;
}

int ReportDone(ZeltCommand* command) {
  if (command != nullptr) command->AppendReply(zelt::kDone);
  ShowText(zelt::kDone);
  return 0;
}

}  // namespace

int TrgMgrStatusReport::TrgMgrIgnoreBrisk(ZeltCommand* command) {
  return ReportStatus(command, zelt::kSetIgnoreBrisk);
}

int TrgMgrStatusReport::TrgMgrIncludeBrisk(ZeltCommand* command) {
  return ReportStatus(command, zelt::kSetIncludeBrisk);
}

int TrgMgrDoneReport::TrgMgrIgnoreBrisk(ZeltCommand* command) {
  // Named by class so it runs the status report rather than this override again; its result is
  // always 0 and is not used.
  TrgMgrStatusReport::TrgMgrIgnoreBrisk(command);
  return ReportDone(command);
}

int TrgMgrDoneReport::TrgMgrIncludeBrisk(ZeltCommand* command) {
  TrgMgrStatusReport::TrgMgrIncludeBrisk(command);
  return ReportDone(command);
}
