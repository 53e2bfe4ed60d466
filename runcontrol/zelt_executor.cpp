/*
 * Dispatches each recorded keyword id to the matching operation through the TrgMgrOperations
 * interface, so the handler's done report decides what is shown and replied.
 */
#include "runcontrol/zelt_executor.h"

#include <string>

#include "util/number.h"
#include "output/show.h"
#include "runcontrol/trgmgr.h"
#include "runcontrol/zelt_command.h"
#include "runcontrol/zelt_language.h"

int ZeltExecutor::Execute(ZeltCommand& command, TrgMgrOperations& operations) {
  ActionList& actions = command.Actions();
  ActionList::Entry* first = actions.First();
  if (first == nullptr || first->key.keyword_id == zelt::kScriptId) return 0;

  bool any_failed = false;
  int result = 0;
  for (ActionList::Entry* action = first; action != nullptr; action = ActionList::Next(action)) {
    const int id = action->key.keyword_id;
    if (id == zelt::kIgnoreBriskId) {
      result = operations.TrgMgrIgnoreBrisk(&command);
    } else if (id == zelt::kIncludeBriskId) {
      result = operations.TrgMgrIncludeBrisk(&command);
    } else {
      std::string message =
          std::string(zelt::kNotImplemented) + FormatSigned(id) + zelt::kNotImplementedEnd;
      ShowError(message);
      // SetReply discards whatever earlier actions appended, so the reply holds only this message.
      command.SetReply(message.c_str());
      result = 1;
    }
    if (result == 1) any_failed = true;
  }
  // Results 0, 1, 0 give 1; results that are all 0 give 0; any other value from the last action
  // passes through.
  return any_failed ? 1 : result;
}
