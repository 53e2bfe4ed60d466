/*
 * Sends one request through a TeqClient and polls the reply the client stores, for a bounded
 * number of times.
 */
#include "net/reply_wait.h"

#include "net/teq_client.h"

namespace net {

ReplyOutcome SendAndAwaitReply(TeqClient& client, const std::string& text, const ReplyWait& wait,
                               platform::Sleeper& sleeper, const std::function<void()>& before_wait,
                               std::string& reply) {
  // Cleared before the send, so a reply left over from an earlier request is not taken as this
  // one's answer.
  client.ClearReply();
  const bool sent = client.Send(text, sleeper) == 0;
  bool answered = false;
  if ((sent || wait.after_failed_send) && wait.polls > 0) {
    if (before_wait) before_wait();
    // With polls 3 and poll_ms 100 there are at most three asks with a pause after each and then a
    // fourth ask: about 300 ms of waiting.
    for (int poll = 0; poll < wait.polls && !answered; ++poll) {
      answered = client.GetReply(reply) == 0;
      if (!answered) sleeper.SleepMs(wait.poll_ms);
    }
    // A reply that came during the last pause still counts.
    if (!answered) answered = client.GetReply(reply) == 0;
  }
  if (!sent) return ReplyOutcome::kSendFailed;
  return answered ? ReplyOutcome::kAnswered : ReplyOutcome::kNotAnswered;
}

}  // namespace net
