// A request and the wait for its answer, as the station's clients make them:
// the resynch request to the level-1 computer and the self messages.
//
// TeqClient keeps the last string message that came back; the caller forgets
// it, sends, and then asks for it at a fixed interval up to a limit. The
// pauses go through a Sleeper, so the waits are tested in milliseconds.
#pragma once

#include <functional>
#include <string>

#include "platform/sleeper.h"

class TeqClient;

namespace net {

struct ReplyWait {
  int polls = 0;      // how often the client is asked; 0: no wait at all
  int poll_ms = 100;  // pause between two questions
  // Wait even when the send failed (a reply cannot come, but the caller's
  // window shows the wait and its end as for any other message).
  bool after_failed_send = false;
};

enum class ReplyOutcome {
  kSendFailed,   // the client could not send (its error line is written)
  kAnswered,     // the reply is in reply
  kNotAnswered,  // sent, but no reply within the wait (or none was waited for)
};

// Forgets client's last reply and sends text (the client's own pauses also
// go through sleeper). Then, when it was sent (or
// always, with after_failed_send) and wait.polls > 0: calls before_wait (may
// be empty) and asks the client for its reply up to wait.polls times,
// wait.poll_ms apart, and once more after the last pause, stopping at the
// first reply, which is copied into reply; reply is left alone when none came. The caller's thread (the main thread);
// blocks it for the wait.
ReplyOutcome SendAndAwaitReply(TeqClient& client, const std::string& text, const ReplyWait& wait,
                               platform::Sleeper& sleeper, const std::function<void()>& before_wait,
                               std::string& reply);

}  // namespace net
